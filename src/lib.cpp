/*
 * Assembles the shell and runs it. build_context checks the compiled-in configuration on a thread
 * with a large stack. run_shell then makes one Shell that is never freed, registers its
 * extensions, hooks and dispatcher in a fixed order through register_shell, builds the platform
 * app and enters its loop. The command bodies, the lifecycle extension and the startup hook all
 * refer to the same ShellState inside that Shell, so it must not move. Every page call must pass
 * may_call_shell before it reaches the dispatcher.
 */
#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <regex>

#include "badge.h"
#include "build_values.h"
#include "lifecycle.h"
#include "log.h"
#include "main_window.h"
#include "scripts.h"
#include "panic.h"
#include "stack_thread.h"
#include "url.h"

namespace velmorin {

namespace {

// 8 * 1024 * 1024 = 8388608 bytes, the stack size build_context asks for.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The compiled-in values come from the build system; a malformed deployment
// value is caught here rather than deep inside a later step.
Result<Config> make_context() {
    Config config = build_config();
    // Three dot-separated labels of lower-case letters, digits and hyphens, matched against the
    // whole string. "com.example.app" passes, while "Com.example.app" and "example.app" fail. The
    // regex is compiled once, on first use.
    static const std::regex identifier(R"([a-z0-9-]+\.[a-z0-9-]+\.[a-z0-9-]+)");
    if (!std::regex_match(config.identifier, identifier))
        return make_error("the application identifier \"" + config.identifier +
                          "\" is not three lower-case labels");
    if (config.version.empty()) return make_error("the version is empty");
    // An absent address passes this check; may_call_shell then refuses every caller.
    if (config.app_url && !Url::parse(*config.app_url).has_value())
        return make_error("the application address \"" + *config.app_url +
                          "\" is not an absolute address");
    return config;
}

Result<void> start_up(platform::App& app, Shell& shell) {
    init_log(app);
    // The log is set up first. The hook's result is whatever create_main_window returns.
    return create_main_window(app, shell.state);
}

void on_menu_item(platform::App& app, Shell& shell, std::string_view id) {
    // Any other id is ignored.
    if (id == "show_main")
        show_main_window(app, shell.state);
    else if (id == "check_updates")
        shell.updates.check_from_menu(app);
    else if (id == "quit")
        start_quit(app);
}

// The bodies capture state by reference. This only holds because a Shell is never copied or moved
// after it is built.
CommandBodies shell_bodies(ShellState& state, NotifyService& notify) {
    CommandBodies bodies;
    bodies.focus_window = [&state](platform::App& app, std::string_view label) {
        focus_window(app, state, label);
    };
    bodies.notify_badge = [&state](platform::App& app, std::string_view label,
                                   const std::optional<std::string>& title,
                                   std::optional<std::uint64_t> count) {
        notify_badge(app, state, label, title, count);
    };
    add_notify_bodies(bodies, notify);
    return bodies;
}

// The windows live on the main thread; an update thread asks there and waits.
// A loop that has ended answers "no call".
bool call_in_progress_from_any_thread(platform::App& app) {
    if (app.loop().on_main_thread()) return call_in_progress(app.windows());
    // The promise is shared so that it lives as long as the posted task does, even if that task
    // outlives this call.
    auto answer = std::make_shared<std::promise<bool>>();
    auto result = answer->get_future();
    // post fails once the loop has ended, and then nothing could answer, so the answer is "no
    // call". Otherwise this thread blocks until the main thread runs the task.
    if (!app.loop().post([&app, answer] { answer->set_value(call_in_progress(app.windows())); }))
        return false;
    return result.get();
}

// The updater's exit goes through request_exit, which still ends the process after the loop has
// stopped.
UpdatesDependencies update_dependencies() {
    return UpdatesDependencies{
        .make_updater =
            make_updater_factory([](platform::App& app, int code) { request_exit(app, code); }),
        .call_in_progress = call_in_progress_from_any_thread,
        .first_check_delay = first_check_delay(
            build_values::development ? BuildKind::Development : BuildKind::Release,
            std::getenv(kTestUpdateDelayVariable)),
    };
}

}  // namespace

// Members are built in declaration order, so state and notify already exist when shell_bodies and
// the updates service are built from them.
Shell::Shell() : dispatcher(shell_bodies(state, notify)), updates(update_dependencies()) {}

bool may_call_shell(const Config& config, std::string_view origin) {
    // For example, a missing app_url or an empty origin refuses the call at once.
    if (!config.app_url || origin.empty()) return false;
    auto app_address = Url::parse(*config.app_url);
    auto caller = Url::parse(origin);
    if (!app_address.has_value() || !caller.has_value()) return false;
    // For a blob: origin, the address inside it is what gets compared with the application's
    // address.
    if (caller.value().scheme() != "blob")
        return belongs_to_app(caller.value(), app_address.value());
    auto inner = inner_address(caller.value());
    return inner.has_value() && belongs_to_app(inner.value(), app_address.value());
}

bool update_probe_requested() {
    return std::getenv("VELMORIN_UPDATE_PROBE") != nullptr;
}

Config build_context() {
    std::optional<Result<Config>> built;
    // built is read right after this call, so the body must have run by the time it returns. An
    // invalid configuration ends the process with code 101.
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
    builder.add(
        platform.single_instance([&shell](platform::App& app, std::vector<std::string>,
                                          std::string) { show_main_window(app, shell.state); }));
    // 2
    builder.on_menu_event(
        [&shell](platform::App& app, std::string_view id) { on_menu_item(app, shell, id); });
    // 3, 4
    builder.add(platform.dialogs());
    builder.add(platform.updater(context.updates));
    // 5, 6, 7
    builder.add(updates_extension(shell.updates));
    builder.add(lifecycle_extension(shell.state));
    builder.add(notify_extension(shell.notify, std::string(scripts::notify)));
    // 8
    builder.set_startup_hook([&shell](platform::App& app) { return start_up(app, shell); });
    // 9
    builder.set_dispatcher([&shell](platform::App& app, platform::Invocation call,
                                    std::shared_ptr<platform::Reply> reply) {
        // A page outside the application, even inside the main window during
        // a sign-in, reaches no command.
        if (!may_call_shell(app.config(), call.origin))
            return reply->reject(std::string(kForeignCallerRejection));
        // Reached only after the origin check, which reads the running app's configuration rather
        // than the context passed to register_shell.
        shell.dispatcher.dispatch(app, std::move(call), std::move(reply));
    });
}

int run_shell(platform::Platform& platform) {
    install_terminate_handler();
    const Config context = build_context();

    // The shell's records live until the process ends; worker threads may
    // still use them while it does, so they are never destroyed.
    auto* shell = new Shell;
    // The builder lives only for this call, while the registered lambdas hold references to the
    // Shell, which outlives everything.
    AppBuilder builder;
    register_shell(builder, platform, *shell, context);

    auto app = platform.build(context, builder);
    // A failed build ends the process through fatal, with the platform's message.
    if (!app.has_value())
        fatal("error while running the Quennet desktop shell: " + app.error().message);
    // The loop's return value becomes the process's exit code.
    return platform.run(*app.value());
}

}  // namespace velmorin
