// Start-up: the probe exit, the registration order, the start-up hook and the
// fatal paths, run against the in-memory backend (and the real binary for the
// probe).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app_builder.h"
#include "lib.h"
#include "platform/fake/fake_app.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using fake::FakePlatform;

// A fresh directory from mkdtemp, removed with its contents when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velmorin-lib-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Members are built in declaration order, so the platform, shell and builder exist before the
// constructor registers the shell into the builder.
struct Assembled {
    FakePlatform platform{build_config()};
    Shell shell;
    AppBuilder builder;

    Assembled() { register_shell(builder, platform, shell, build_config()); }
};

TEST(Startup, RegistersTheNineEntriesInTheirFixedOrder) {
    Assembled a;
    const std::vector<std::string> expected = {
        "single-instance", "menu-event handler", "dialogs",
        "updater",         "velmorin-updates",   "velmorin-lifecycle",
        "velmorin-notify", "start-up hook",      "command dispatcher",
    };
    EXPECT_EQ(a.builder.order(), expected);
}

// Of the nine registered entries only these three add setup steps, and they run in registration
// order when the platform builds the app.
TEST(Startup, RunsTheSetupStepsInRegistrationOrderSingleInstanceFirst) {
    Assembled a;
    auto app = a.platform.build(build_config(), a.builder);
    ASSERT_TRUE(app.has_value());
    const std::vector<std::string> expected = {"single-instance", "dialogs", "updater"};
    EXPECT_EQ(a.platform.setup_log, expected);
}

// When another instance already runs, the single-instance step ends the process with code 0 during
// build; exit code 3 or 4 would show that build returned instead.
TEST(Startup, SecondProcessEndsInsideTheFirstSetupStepWithCodeZero) {
    EXPECT_EXIT(
        {
            Assembled a;
            a.platform.another_instance = true;
            (void)a.platform.build(build_config(), a.builder);
            // Reaching here would mean the later facilities were set up.
            std::exit(a.platform.setup_log.size() == 1 ? 3 : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Startup, TheStartupHookWritesTheLogThenCreatesTheMainWindow) {
    TempDir dir;
    Assembled a;
    auto app = a.platform.build(build_config(), a.builder);
    ASSERT_TRUE(app.has_value());
    // The data folder is set before the start-up hook runs, because the hook writes its log below
    // it under the identifier's logs folder.
    a.platform.app()->data_dir = dir.path();
    a.builder.ready(*a.platform.app());

    auto main = a.platform.app()->fake_windows.fake("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->props.url, build_config().app_url.value());
    EXPECT_EQ(main->props.title, "Velmorin");
    EXPECT_EQ(main->props.size, (platform::Size{1280, 800}));
    EXPECT_EQ(main->props.min_size, (platform::Size{720, 480}));
    EXPECT_TRUE(main->props.centered);
    EXPECT_TRUE(fs::exists(dir.path() / build_config().identifier / "logs" / "velmorin.log"));
}

TEST(Startup, WithoutAMainEntryTheHookSucceedsAndNoWindowExists) {
    Config config = build_config();
    // With no window entries in the configuration the hook creates nothing and still succeeds.
    config.windows.clear();
    FakePlatform platform(config);
    Shell shell;
    AppBuilder builder;
    register_shell(builder, platform, shell, config);
    auto app = platform.build(config, builder);
    ASSERT_TRUE(app.has_value());
    builder.ready(*platform.app());
    EXPECT_TRUE(platform.app()->fake_windows.labels().empty());
}

// The next window creation fails, so the hook's failure ends the process with code 101 and the
// message on standard error.
TEST(Startup, AMainWindowThatCannotBeBuiltIsFatal) {
    EXPECT_EXIT(
        {
            Assembled a;
            (void)a.platform.build(build_config(), a.builder);
            a.platform.app()->fake_windows.fail_next_create = "no display";
            a.builder.ready(*a.platform.app());
        },
        testing::ExitedWithCode(101), "Failed to setup app: no display");
}

// A platform that fails to build makes run_shell exit with code 101 and this message.
TEST(Startup, AnApplicationThatCannotBeBuiltIsFatal) {
    EXPECT_EXIT(
        {
            FakePlatform platform(build_config());
            platform.fail_build = "no display";
            run_shell(platform);
        },
        testing::ExitedWithCode(101), "error while running the Quennet desktop shell: no display");
}

TEST(Startup, RunEndsWithTheRequestedExitCodeAfterTheExitEvent) {
    TempDir dir;
    Assembled a;
    ASSERT_TRUE(a.platform.build(build_config(), a.builder).has_value());
    a.platform.app()->data_dir = dir.path();
    // The posted task runs inside the loop and asks it to stop, so run returns the requested code.
    a.platform.app()->event_loop.post([&] { a.platform.app()->event_loop.request_exit(7); });
    EXPECT_EQ(a.platform.run(*a.platform.app()), 7);
}

TEST(Startup, TheContextIsBuiltFromTheCompiledInConfiguration) {
    Config context = build_context();
    EXPECT_EQ(context.product_name, "Velmorin");
    EXPECT_EQ(context.version, "1.0.35");
    EXPECT_EQ(context.identifier, build_config().identifier);
}

TEST(Startup, RegistersTheLifecycleHookAndTheFocusWindowBody) {
    Assembled a;
    ASSERT_TRUE(a.platform.build(build_config(), a.builder).has_value());
    a.builder.ready(*a.platform.app());
    bool prevented = false;
    // The lifecycle hook prevents the main window's close; the journal is cleared so the next
    // check counts only the show that focus_window causes.
    a.platform.fire_window_event("main", platform::WindowEventKind::CloseRequested, &prevented);
    EXPECT_TRUE(prevented);
    a.platform.app()->journal.clear();
    EXPECT_EQ(a.platform.invoke("focus_window", "{}", "main", *build_config().app_url)->outcome(),
              "ok:null");
    EXPECT_EQ(a.platform.app()->journal.matching("window main show").size(), 1u);
}

// One caller document: the configured application address, the caller's origin, and whether the
// call must be served.
struct CallerCase {
    const char* name;
    std::optional<std::string> app_url;
    const char* origin;
    bool served;
};

// The bridge answers documents of the application only; the rest are turned
// away before any command runs.
TEST(Startup, OnlyDocumentsOfTheApplicationMayCallTheShell) {
    const std::optional<std::string> dev = "http://127.0.0.1:5173/";
    const std::optional<std::string> corp = "https://chat.corp.example/";
    // Origins match on scheme, host and port, with an optional trailing slash; one blob: wrapper
    // is unwrapped but not two. Under an https address, sibling subdomains over https are also
    // served, while http or unrelated hosts are refused, and with no address nothing is served.
    const CallerCase cases[] = {
        {"the application's origin", dev, "http://127.0.0.1:5173", true},
        {"the application's origin with a slash", dev, "http://127.0.0.1:5173/", true},
        {"a blob of the application", dev, "blob:http://127.0.0.1:5173/9f2c", true},
        {"another port", dev, "http://127.0.0.1:5174", false},
        {"another scheme", dev, "https://127.0.0.1:5173", false},
        {"another host name for the same machine", dev, "http://localhost:5173", false},
        {"an empty origin", dev, "", false},
        {"the opaque origin", dev, "null", false},
        {"a file document", dev, "file:///tmp/x.html", false},
        {"a blob of another site", dev, "blob:https://idp.example/9f2c", false},
        {"a blob inside a blob", dev, "blob:blob:http://127.0.0.1:5173/x", false},
        {"a sibling subdomain over https", corp, "https://files.corp.example", true},
        {"a blob of a sibling subdomain", corp, "blob:https://files.corp.example/9f2c", true},
        {"a sibling subdomain over http", corp, "http://files.corp.example", false},
        {"an identity provider during sign-in", corp, "https://idp.example", false},
        {"no application address", std::nullopt, "http://127.0.0.1:5173", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = build_config();
        config.app_url = c.app_url;
        FakePlatform platform(config);
        Shell shell;
        AppBuilder builder;
        register_shell(builder, platform, shell, config);
        ASSERT_TRUE(platform.build(config, builder).has_value());
        builder.ready(*platform.app());
        // Hiding the main window first makes a served focus_window leave a "window main show"
        // entry to count.
        platform.fire_window_event("main", platform::WindowEventKind::CloseRequested);
        platform.app()->journal.clear();

        EXPECT_EQ(platform.invoke("ping", R"({"nonce":"n"})", "main", c.origin)->outcome(),
                  c.served ? R"(ok:"pong:n")" : R"(err:"this page may not call the shell")");
        // A refused focus_window brings nothing forward.
        (void)platform.invoke("focus_window", "{}", "main", c.origin);
        EXPECT_EQ(platform.app()->journal.matching("window main show").size(), c.served ? 1u : 0u);
    }
}

#ifdef VELMORIN_BINARY
// The real program, with a private state folder so that any log it wrote
// would show.
int run_binary(const std::vector<std::pair<std::string, std::string>>& env, const fs::path& home) {
    // The child starts from an empty environment whose home, state and runtime folders all lie
    // under the given directory, so a written log would appear there; exit status 127 reports a
    // failed exec, and a process ended by a signal gives -1.
    pid_t pid = fork();
    if (pid == 0) {
        clearenv();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        execl(VELMORIN_BINARY, VELMORIN_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Startup, TheUpdateProbeExitsAtOnceWithCodeZeroAndLeavesNothing) {
    // The variable's presence alone starts the probe; even an empty value does so.
    for (const char* value : {"", "1", "anything"}) {
        SCOPED_TRACE(value);
        TempDir home;
        // No display: anything past the probe would fail rather than exit 0.
        EXPECT_EQ(run_binary({{"VELMORIN_UPDATE_PROBE", value}}, home.path()), 0);
        EXPECT_FALSE(fs::exists(home.path() / "state"));
    }
}

// With the environment cleared there is no display, so getting past start-up fails with code 101.
TEST(Startup, WithoutTheProbeAndWithoutADisplayTheProgramFailsFatally) {
    TempDir home;
    EXPECT_EQ(run_binary({}, home.path()), 101);
}
#endif

}  // namespace
}  // namespace velmorin
