// The main window: what it is built with, where its navigations go, which
// pages get the microphone and camera, and how it is brought forward.
#include "main_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_app.h"
#include "scripts.h"

namespace velmorin {
namespace {

using platform::NavigationVerdict;
using platform::PermissionKind;
using platform::PermissionVerdict;

// Starts from build_config() and sets the application address; the first configured window gets
// the same address, or about:blank when there is none, so build_config() must list at least one
// window.
Config config_for(std::optional<std::string> app_url) {
    Config config = build_config();
    config.app_url = app_url;
    config.windows.front().url = app_url.value_or("about:blank");
    return config;
}

// The fake application with its main window made the way start-up makes it.
struct MainWindowFixture {
    // Creates the main window through create_main_window, keeps the fake named "main" and clears
    // the journal, so tests see only the calls they trigger themselves.
    explicit MainWindowFixture(std::optional<std::string> app_url)
        : app(config_for(std::move(app_url))) {
        auto created = create_main_window(app, state);
        EXPECT_TRUE(created.has_value());
        main = app.fake_windows.fake("main");
        app.journal.clear();
    }

    NavigationVerdict navigate(const std::string& address) {
        // Calls the navigation handler the window was built with, as the web view would for a new
        // address.
        return main->props.handlers.navigation(*main, address);
    }

    // Declared before state and main, so app exists before the constructor body hands it to
    // create_main_window.
    fake::FakeApp app;
    ShellState state;
    std::shared_ptr<fake::FakeWindow> main;
};

// The main window must get the shared browser argument list, exactly one top-frame script, the
// navigation, new-window and permission handlers, and no related window.
TEST(MainWindow, IsBuiltWithTheSharedWebViewSettingsAndItsHandlers) {
    MainWindowFixture f("http://127.0.0.1:5173/");
    ASSERT_NE(f.main, nullptr);
    const auto& props = f.main->props;
    EXPECT_EQ(props.browser_args, kBrowserArguments);
    EXPECT_EQ(kBrowserArguments.size(), 202u);
    ASSERT_EQ(props.top_frame_scripts.size(), 1u);
    EXPECT_EQ(props.top_frame_scripts[0], scripts::focus_shim);
    EXPECT_TRUE(props.handlers.navigation);
    EXPECT_TRUE(props.handlers.new_window);
    EXPECT_TRUE(props.handlers.permission);
    // The document title and page close belong to secondary windows only.
    EXPECT_FALSE(props.handlers.title);
    EXPECT_FALSE(props.handlers.page_close);
    EXPECT_FALSE(props.related_to.has_value());
}

// One navigation: the sign-in flag before it, the address, the expected verdict, whether the
// address goes to the system handler, and the flag afterwards.
struct NavigationCase {
    const char* name;
    bool sign_in_before;
    const char* address;
    NavigationVerdict verdict;
    bool opened;
    bool sign_in_after;
};

TEST(MainWindow, NavigationPolicyKeepsForeignPagesOutExceptDuringSignIn) {
    constexpr auto Allow = NavigationVerdict::Allow;
    constexpr auto Cancel = NavigationVerdict::Cancel;
    const NavigationCase cases[] = {
        {"an application page loads", false, "https://chat.corp.example/chat/1", Allow, false,
         false},
        {"a link to another site opens in the browser", false, "https://other.example/a", Cancel,
         true, false},
        {"a mail address goes to the system", false, "mailto:someone@corp.example", Cancel, true,
         false},
        {"a phone number goes to the system", false, "tel:+15551234", Cancel, true, false},
        {"a mail address goes to the system even during sign-in", true, "mailto:a@corp.example",
         Cancel, true, true},
        {"a non-web scheme loads", false, "about:blank", Allow, false, false},
        {"a data address loads", false, "data:text/plain,hi", Allow, false, false},
        {"the application over http is foreign", false, "http://chat.corp.example/", Cancel, true,
         false},
        {"another site loads during sign-in", true, "https://idp.example/login", Allow, false,
         true},
        {"the sso start sets the sign-in flag", false, "https://chat.corp.example/api/v1/sso/init",
         Allow, false, true},
        {"the cp start sets the sign-in flag", false,
         "https://chat.corp.example/api/v1/auth/cp/start", Allow, false, true},
        {"a sign-in path below the start is only an api path", false,
         "https://chat.corp.example/api/v1/sso/init/x", Allow, false, false},
        {"an application page clears the sign-in flag", true, "https://chat.corp.example/", Allow,
         false, false},
        {"a sibling subdomain page clears the sign-in flag", true, "https://files.corp.example/",
         Allow, false, false},
        {"the parent domain's page keeps the sign-in flag", true, "https://corp.example/login",
         Allow, false, true},
        {"the parent domain's page leaves a clear flag clear", false, "https://corp.example/",
         Allow, false, false},
        {"an api path keeps the sign-in flag", true, "https://chat.corp.example/api/v1/callback",
         Allow, false, true},
        {"an address that does not parse stays out", false, "https://exa mple.com/", Cancel, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, so the flag and the opened list start from the case's own
        // values.
        MainWindowFixture f("https://chat.corp.example/");
        f.state.sign_in = c.sign_in_before;
        EXPECT_EQ(f.navigate(c.address), c.verdict);
        const std::vector<std::string> opened =
            c.opened ? std::vector<std::string>{c.address} : std::vector<std::string>{};
        EXPECT_EQ(f.app.system_handler.opened, opened);
        EXPECT_EQ(f.state.sign_in, c.sign_in_after);
    }
}

// A sign-in on the local address: the sso start sets the flag and identity-provider pages then
// load. The first app page clears the flag, after which the same provider is foreign again and is
// opened externally.
TEST(MainWindow, ASignInLetsTheIdentityProviderInUntilAnAppPageLoads) {
    MainWindowFixture f("http://127.0.0.1:5173/");
    EXPECT_EQ(f.navigate("http://127.0.0.1:5173/api/v1/sso/init"), NavigationVerdict::Allow);
    EXPECT_EQ(f.navigate("https://idp.example/authorize?x=1"), NavigationVerdict::Allow);
    EXPECT_EQ(f.navigate("https://idp.example/consent"), NavigationVerdict::Allow);
    EXPECT_TRUE(f.app.system_handler.opened.empty());

    EXPECT_EQ(f.navigate("http://127.0.0.1:5173/?signed-in"), NavigationVerdict::Allow);
    EXPECT_FALSE(f.state.sign_in);
    EXPECT_EQ(f.navigate("https://idp.example/authorize"), NavigationVerdict::Cancel);
    EXPECT_EQ(f.app.system_handler.opened,
              std::vector<std::string>{"https://idp.example/authorize"});
}

// With no app address, web addresses load, even one that does not parse; the tel address is still
// cancelled and handed out.
TEST(MainWindow, WithoutAnAppAddressEveryNavigationLoadsButMailAndPhone) {
    MainWindowFixture f(std::nullopt);
    EXPECT_EQ(f.navigate("https://other.example/"), NavigationVerdict::Allow);
    EXPECT_EQ(f.navigate("https://exa mple.com/"), NavigationVerdict::Allow);
    EXPECT_EQ(f.navigate("tel:+15551234"), NavigationVerdict::Cancel);
    EXPECT_EQ(f.app.system_handler.opened, std::vector<std::string>{"tel:+15551234"});
}

// keeps_sign_in holds when the address host is the app host with its first label dropped. A
// two-label app host has no distinct parent, so its own host does not keep the flag. An address
// with no host keeps it only when the app has no distinct parent.
TEST(MainWindow, KeepsSignInOnlyOnADistinctParentDomainOrWhenNeitherHasAHost) {
    const struct {
        const char* name;
        const char* app;
        const char* address;
        bool keeps;
    } cases[] = {
        {"the parent domain of a three-label host", "https://chat.corp.example/",
         "https://corp.example/", true},
        {"the application's own host", "https://chat.corp.example/", "https://chat.corp.example/",
         false},
        {"a sibling of the application's host", "https://chat.corp.example/",
         "https://files.corp.example/", false},
        {"a two-label host has no distinct parent", "https://corp.example/",
         "https://corp.example/", false},
        {"no host and no distinct parent", "https://corp.example/", "mailto:a@corp.example", true},
        {"no host but a distinct parent", "https://chat.corp.example/", "mailto:a@corp.example",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = Url::parse(c.app);
        auto address = Url::parse(c.address);
        ASSERT_TRUE(app.has_value() && address.has_value());
        EXPECT_EQ(keeps_sign_in(address.value(), app.value()), c.keeps);
    }
}

// Camera and microphone get Allow only when an app address is set and the current page is an app
// page outside /api/. A failed or unparsable current address, another site, or no app address
// gives Deny; other kinds give Default on any page.
TEST(MainWindow, PermissionPolicyGrantsMicrophoneAndCameraToAppPagesOnly) {
    const struct {
        const char* name;
        std::optional<std::string> app_url;
        const char* current;
        bool url_fails;
        PermissionKind kind;
        PermissionVerdict verdict;
    } cases[] = {
        {"camera on an application page", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/call",
         false, PermissionKind::Camera, PermissionVerdict::Allow},
        {"microphone on an application page", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/",
         false, PermissionKind::Microphone, PermissionVerdict::Allow},
        {"camera under /api/", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/api/v1/x", false,
         PermissionKind::Camera, PermissionVerdict::Deny},
        {"camera on another site", "http://127.0.0.1:5173/", "https://other.example/", false,
         PermissionKind::Camera, PermissionVerdict::Deny},
        {"camera when the address cannot be read", "http://127.0.0.1:5173/", "", true,
         PermissionKind::Camera, PermissionVerdict::Deny},
        {"camera when the address does not parse", "http://127.0.0.1:5173/", "", false,
         PermissionKind::Camera, PermissionVerdict::Deny},
        {"microphone without an application address", std::nullopt, "http://127.0.0.1:5173/", false,
         PermissionKind::Microphone, PermissionVerdict::Deny},
        {"another kind on an application page", "http://127.0.0.1:5173/", "http://127.0.0.1:5173/",
         false, PermissionKind::Other, PermissionVerdict::Default},
        {"another kind on another site", "http://127.0.0.1:5173/", "https://other.example/", false,
         PermissionKind::Other, PermissionVerdict::Default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowFixture f(c.app_url);
        // The handler reads current_url; fail_url makes that read fail, a case kept apart from an
        // empty address that does not parse.
        f.main->fake_web_view().current_url = c.current;
        f.main->fake_web_view().fail_url = c.url_fails;
        EXPECT_EQ(f.main->props.handlers.permission(*f.main, c.kind), c.verdict);
    }
}

// After the web view is hidden, the first show records window show, unminimize, web view show,
// then focus. The second show skips the web view step because it is already visible.
TEST(MainWindow, ShowRunsItsFourStepsInOrderAndShowsTheWebViewOncePerChange) {
    MainWindowFixture f("http://127.0.0.1:5173/");
    // Starts from a hidden web view, so the first show has a change to make.
    set_main_web_view_visible(*f.main, f.state, false);
    f.app.journal.clear();

    show_main_window(f.app, f.state);
    show_main_window(f.app, f.state);
    const std::vector<std::string> expected = {
        "window main show", "window main unminimize", "webview main show", "window main focus",
        "window main show", "window main unminimize", "window main focus",
    };
    EXPECT_EQ(f.app.journal.entries(), expected);
    EXPECT_TRUE(f.main->fake_web_view().visible);
}

// With no windows configured, create_main_window still succeeds; show then records nothing, and
// main_web_view_visible keeps its initial true.
TEST(MainWindow, ShowDoesNothingWithoutAMainWindow) {
    Config config = build_config();
    config.windows.clear();
    fake::FakeApp app(config);
    ShellState state;
    ASSERT_TRUE(create_main_window(app, state).has_value());
    show_main_window(app, state);
    EXPECT_TRUE(app.journal.entries().empty());
    EXPECT_TRUE(state.main_web_view_visible.load());
}

}  // namespace
}  // namespace velmorin
