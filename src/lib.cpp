#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>

#include "log.h"
#include "main_window.h"
#include "panic.h"
#include "stack_thread.h"

namespace velmorin {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The compiled-in values come from the build system; a malformed deployment
// value is caught here rather than deep inside a later step.
Result<Config> make_context() {
    Config config = build_config();
    static const std::regex identifier(R"([a-z0-9-]+\.[a-z0-9-]+\.[a-z0-9-]+)");
    if (!std::regex_match(config.identifier, identifier))
        return make_error("the application identifier \"" + config.identifier +
                          "\" is not three lower-case labels");
    if (config.version.empty()) return make_error("the version is empty");
    return config;
}

Result<void> start_up(platform::App& app, Shell& shell) {
    init_log(app);
    return create_main_window(app, shell.state);
}

void on_menu_item(platform::App& app, Shell& shell, std::string_view id) {
    if (id == "show_main") show_main_window(app, shell.state);
}

}  // namespace

bool update_probe_requested() {
    return std::getenv("VELMORIN_UPDATE_PROBE") != nullptr;
}

Config build_context() {
    std::optional<Result<Config>> built;
    auto started = run_on_thread_with_stack(kContextStack, [&] { built.emplace(make_context()); });
    if (!started.has_value()) fatal("unable to create thread with 8MiB stack");
    if (!built->has_value()) {
        std::fprintf(stderr, "the generated context failed while it was being created: %s\n",
                     built->error().message.c_str());
        std::exit(101);
    }
    return std::move(*built).value();
}

void register_shell(AppBuilder& builder, platform::Platform& platform, Shell& shell,
                    const Config& context) {
    // 1: a second process ends inside this setup step, before anything else
    // of its own exists.
    builder.add(platform.single_instance(
        [&shell](platform::App& app, std::vector<std::string>, std::string) {
            show_main_window(app, shell.state);
        }));
    // 2
    builder.on_menu_event(
        [&shell](platform::App& app, std::string_view id) { on_menu_item(app, shell, id); });
    // 3, 4
    builder.add(platform.dialogs());
    builder.add(platform.updater(context.updates));
    // 5, 6, 7
    builder.add(platform::Extension{.name = "velmorin-updates"});
    builder.add(platform::Extension{.name = "velmorin-lifecycle"});
    builder.add(platform::Extension{.name = "velmorin-notify"});
    // 8
    builder.set_startup_hook([&shell](platform::App& app) { return start_up(app, shell); });
    // 9
    builder.set_dispatcher([&shell](platform::App& app, platform::Invocation call,
                                    std::shared_ptr<platform::Reply> reply) {
        shell.dispatcher.dispatch(app, std::move(call), std::move(reply));
    });
}

int run_shell(platform::Platform& platform) {
    install_terminate_handler();
    const Config context = build_context();

    // The shell's records live until the process ends; worker threads may
    // still use them while it does, so they are never destroyed.
    auto* shell = new Shell;
    AppBuilder builder;
    register_shell(builder, platform, *shell, context);

    auto app = platform.build(context, builder);
    if (!app.has_value())
        fatal("error while running the Quennet desktop shell: " + app.error().message);
    return platform.run(*app.value());
}

}  // namespace velmorin
