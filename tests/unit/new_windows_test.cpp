// Window-open requests and the call and view windows they lead to, against
// the in-memory backend.
#include "new_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_window.h"
#include "platform/fake/fake_app.h"
#include "scripts.h"
#include "wait.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;
using platform::NavigationVerdict;

// The app origin every in-app case is compared against; another port or scheme makes an address
// foreign.
constexpr const char* kApp = "http://127.0.0.1:5173/";

Config config_for(std::optional<std::string> app_url) {
    Config config = build_config();
    config.app_url = app_url;
    // Without an app address the main window starts on about:blank, so create_main_window still
    // has a URL to load.
    config.windows.front().url = app_url.value_or("about:blank");
    return config;
}

using testing_support::eventually;

struct NewWindowFixture {
    explicit NewWindowFixture(std::optional<std::string> app_url = kApp)
        : app(config_for(app_url)) {
        // Builds the main window through the real code, so its handlers are the ones under test.
        EXPECT_TRUE(create_main_window(app, state).has_value());
        main = app.fake_windows.fake("main");
        // Clearing after setup leaves the journal holding only entries caused by each test's own
        // requests.
        app.journal.clear();
    }

    // Asks the opener's new-window handler, as its page's window.open would.
    std::shared_ptr<platform::Window> open(const std::string& url,
                                           const std::string& opener = "main",
                                           platform::WindowFeatures features = {}) {
        auto window = app.fake_windows.fake(opener);
        EXPECT_NE(window, nullptr);
        platform::NewWindowRequest request;
        request.url = url;
        request.features = features;
        request.opener_label = opener;
        // Calls the opener's handler directly; a returned window means one was built, null means
        // nothing was built, and the handler may still have opened, shown or navigated something
        // itself.
        return window->props.handlers.new_window(request);
    }

    std::string label_of(const std::shared_ptr<platform::Window>& window) {
        // Maps null to "refused" so a table can compare every answer as one string.
        return window ? window->label() : "refused";
    }

    fake::FakeApp app;
    ShellState state;
    std::shared_ptr<fake::FakeWindow> main;
};

struct RequestCase {
    const char* name;
    // fail_url is set for this case, which differs from "", where the address is read but does not
    // parse.
    const char* opener_url;  // nullptr: the opener's address cannot be read
    const char* requested;
    const char* answer;  // a window's label, or "refused"
    // Expected journal entries, in the order the handler produces them.
    std::vector<std::string> journal;
};

// Bringing the main window forward is always this sequence of three entries, and any navigation of
// the main window follows it.
const std::vector<std::string> kShowMain = {"window main show", "window main unminimize",
                                            "window main focus"};

// Builds the expected journal for requests that show the main window and then navigate it to
// entry.
std::vector<std::string> show_main_then(std::string entry) {
    auto entries = kShowMain;
    entries.push_back(std::move(entry));
    return entries;
}

TEST(NewWindows, EachRequestIsOpenedShownMadeOrRefusedByItsClass) {
    // Only an exact /call path, a query allowed, yields a call window, and only a same-origin blob
    // yields a view; other in-app addresses go to the main window, foreign web, mail and phone
    // addresses go to the system, and the rest are silently refused.
    const RequestCase cases[] = {
        {"an in-app /call makes a call window",
         kApp,
         "http://127.0.0.1:5173/call",
         "call-1",
         {"window call-1 create about:blank"}},
        {"a /call with a query is still a call",
         kApp,
         "http://127.0.0.1:5173/call?room=7",
         "call-1",
         {"window call-1 create about:blank"}},
        {"/call/ is not a call but an app page", kApp, "http://127.0.0.1:5173/call/", "refused",
         show_main_then("webview main navigate http://127.0.0.1:5173/call/")},
        {"the oauth start opens in the browser",
         kApp,
         "http://127.0.0.1:5173/api/v1/quorin/oauth/start",
         "refused",
         {"open http://127.0.0.1:5173/api/v1/quorin/oauth/start"}},
        {"the root without a query only brings the main window forward", kApp,
         "http://127.0.0.1:5173/", "refused", kShowMain},
        {"the root without a slash is the root", kApp, "http://127.0.0.1:5173", "refused",
         kShowMain},
        {"the root with a query also navigates the main window", kApp,
         "http://127.0.0.1:5173/?chat=5", "refused",
         show_main_then("webview main navigate http://127.0.0.1:5173/?chat=5")},
        {"the root with an empty query also navigates", kApp, "http://127.0.0.1:5173/?", "refused",
         show_main_then("webview main navigate http://127.0.0.1:5173/?")},
        {"another app page navigates the main window", kApp, "http://127.0.0.1:5173/chat/5",
         "refused", show_main_then("webview main navigate http://127.0.0.1:5173/chat/5")},
        {"an app blob makes a view window",
         kApp,
         "blob:http://127.0.0.1:5173/9f2c",
         "view-1",
         {"window view-1 create about:blank"}},
        {"a foreign blob is refused", kApp, "blob:https://other.example/9f2c", "refused", {}},
        {"another site opens in the browser",
         kApp,
         "https://other.example/doc",
         "refused",
         {"open https://other.example/doc"}},
        {"a mail address opens in the system",
         kApp,
         "mailto:a@corp.example",
         "refused",
         {"open mailto:a@corp.example"}},
        {"a phone number opens in the system",
         kApp,
         "tel:+15551234",
         "refused",
         {"open tel:+15551234"}},
        {"about:blank is refused", kApp, "about:blank", "refused", {}},
        {"a data address is refused", kApp, "data:text/html,hi", "refused", {}},
        {"a file address is refused", kApp, "file:///etc/passwd", "refused", {}},
        {"a script address is refused", kApp, "javascript:alert(1)", "refused", {}},
        {"an address that does not parse is refused", kApp, "http://exa mple/", "refused", {}},
        {"an opener on another origin sends even /call to the browser",
         "https://idp.example/login",
         "http://127.0.0.1:5173/call",
         "refused",
         {"open http://127.0.0.1:5173/call"}},
        {"an opener on another origin sends its links to the browser",
         "https://idp.example/login",
         "https://idp.example/help",
         "refused",
         {"open https://idp.example/help"}},
        {"an app opener asking for another port's address is not in-app",
         kApp,
         "http://127.0.0.1:5174/call",
         "refused",
         {"open http://127.0.0.1:5174/call"}},
        {"an opener whose address cannot be read sends web addresses out",
         nullptr,
         "http://127.0.0.1:5173/call",
         "refused",
         {"open http://127.0.0.1:5173/call"}},
        {"an opener whose address cannot be read gets no view window",
         nullptr,
         "blob:http://127.0.0.1:5173/9f2c",
         "refused",
         {}},
        {"an opener whose address does not parse is not in-app",
         "",
         "blob:http://127.0.0.1:5173/x",
         "refused",
         {}},
    };
    // A fresh fixture per case restarts the window counter at 1 and empties the journal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewWindowFixture f;
        f.main->fake_web_view().current_url = c.opener_url ? c.opener_url : "";
        // Makes reading the opener's address fail, separate from an address that reads but does
        // not parse.
        f.main->fake_web_view().fail_url = c.opener_url == nullptr;
        // An opener on another origin, or one whose address cannot be read, loses all in-app
        // treatment: even /call goes to the browser and blobs are refused.
        EXPECT_EQ(f.label_of(f.open(c.requested)), c.answer);
        EXPECT_EQ(f.app.journal.entries(), c.journal);
    }
}

TEST(NewWindows, WithoutAnAppAddressEveryRequestIsRefusedAndNothingOpens) {
    // Without an app origin nothing counts as in-app, and even mail addresses are not handed to
    // the system.
    NewWindowFixture f(std::nullopt);
    for (const char* url :
         {"http://127.0.0.1:5173/call", "mailto:a@corp.example", "https://other.example/"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(f.open(url), nullptr);
    }
    // The journal stays empty, so no system open was attempted.
    EXPECT_TRUE(f.app.journal.entries().empty());
}

TEST(NewWindows, AMainWindowThatIsGoneIsNeitherShownNorNavigated) {
    NewWindowFixture f;
    f.main->fake_web_view().current_url = kApp;
    // The opener is a call window; the main window has been destroyed.
    ASSERT_NE(f.open("http://127.0.0.1:5173/call"), nullptr);
    auto call = f.app.fake_windows.fake("call-1");
    call->fake_web_view().current_url = "http://127.0.0.1:5173/call";
    ASSERT_TRUE(f.main->destroy().has_value());
    // Clearing after the destroy keeps its own entry out of the check below.
    f.app.journal.clear();

    // An in-app page would normally show and navigate the main window; with it gone the handler
    // does neither and builds nothing.
    EXPECT_EQ(f.open("http://127.0.0.1:5173/chat/1", "call-1"), nullptr);
    EXPECT_TRUE(f.app.journal.entries().empty());
}

TEST(NewWindows, ACallWindowIsTitledSizedAndGivenEveryHandler) {
    NewWindowFixture f;
    f.main->fake_web_view().current_url = kApp;
    platform::WindowFeatures features;
    features.size = platform::Size{640, 720};
    features.position = platform::Position{30, 40};
    // Size and position come from the page's requested window features.
    auto made = f.open("http://127.0.0.1:5173/call?room=1", "main", features);
    ASSERT_NE(made, nullptr);

    auto call = f.app.fake_windows.fake("call-1");
    const auto& props = call->props;
    EXPECT_EQ(props.title, "Call — Velmorin");
    // The call window is built blank and tied to its opener's label through related_to.
    EXPECT_EQ(props.url, "about:blank");
    EXPECT_EQ(props.related_to, std::optional<std::string>("main"));
    EXPECT_EQ(props.size, (platform::Size{640, 720}));
    EXPECT_EQ(props.position, (platform::Position{30, 40}));
    // 400 by 480 is the minimum shared by call and view windows.
    EXPECT_EQ(props.min_size, (platform::Size{400, 480}));
    EXPECT_FALSE(props.centered);
    EXPECT_TRUE(props.visible);
    EXPECT_TRUE(props.focus);
    // Secondary windows get the shell's browser arguments and focus script plus every handler, so
    // their own pages follow the same policy.
    EXPECT_EQ(props.browser_args, kBrowserArguments);
    EXPECT_EQ(props.top_frame_scripts, std::vector<std::string>{std::string(scripts::focus_shim)});
    EXPECT_TRUE(props.handlers.new_window);
    EXPECT_TRUE(props.handlers.navigation);
    EXPECT_TRUE(props.handlers.permission);
    EXPECT_TRUE(props.handlers.title);
    EXPECT_TRUE(props.handlers.page_close);

    // The page's document title replaces the first title, unchanged.
    props.handlers.title(*call, "  Standup <b>& co</b> ");
    // The document title is applied verbatim, without trimming or escaping.
    EXPECT_EQ(call->title, "  Standup <b>& co</b> ");
}

TEST(NewWindows, AViewWindowIsTitledWithTheProductNameAndKeepsTheShellDefaultSize) {
    NewWindowFixture f;
    f.main->fake_web_view().current_url = kApp;
    ASSERT_NE(f.open("blob:http://127.0.0.1:5173/9f2c"), nullptr);
    const auto& props = f.app.fake_windows.fake("view-1")->props;
    EXPECT_EQ(props.title, "Velmorin");
    // No features were requested, so size and position stay unset and the shell default applies.
    EXPECT_FALSE(props.size.has_value());
    EXPECT_FALSE(props.position.has_value());
    EXPECT_EQ(props.min_size, (platform::Size{400, 480}));
}

TEST(NewWindows, CallAndViewWindowsShareOneCounterAndNeverReuseANumber) {
    NewWindowFixture f;
    f.main->fake_web_view().current_url = kApp;
    // One counter numbers both kinds: call-1, view-2, call-3.
    EXPECT_EQ(f.label_of(f.open("http://127.0.0.1:5173/call")), "call-1");
    EXPECT_EQ(f.label_of(f.open("blob:http://127.0.0.1:5173/a")), "view-2");
    EXPECT_EQ(f.label_of(f.open("http://127.0.0.1:5173/call")), "call-3");

    // A window that cannot be built is refused, and its number is spent.
    f.app.fake_windows.fail_next_create = "no display";
    EXPECT_EQ(f.open("http://127.0.0.1:5173/call"), nullptr);
    // The failed attempt spent number 4, so the next window is view-5 rather than view-4.
    EXPECT_EQ(f.label_of(f.open("blob:http://127.0.0.1:5173/b")), "view-5");
}

TEST(NewWindows, ASecondaryWindowAnswersRequestsOfItsOwnPageWithTheSamePolicy) {
    NewWindowFixture f;
    f.main->fake_web_view().current_url = kApp;
    ASSERT_NE(f.open("http://127.0.0.1:5173/call"), nullptr);
    auto call = f.app.fake_windows.fake("call-1");
    call->fake_web_view().current_url = "http://127.0.0.1:5173/call?room=1";

    // Opened from the call window, the view is related to call-1, not to main.
    auto view = f.open("blob:http://127.0.0.1:5173/shared", "call-1");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->label(), "view-2");
    EXPECT_EQ(f.app.fake_windows.fake("view-2")->props.related_to,
              std::optional<std::string>("call-1"));
    EXPECT_EQ(f.open("https://other.example/", "call-1"), nullptr);
    // The foreign address reached the system handler, just as it would from the main window.
    EXPECT_EQ(f.app.system_handler.opened, std::vector<std::string>{"https://other.example/"});
}

TEST(NewWindows, ASecondaryWindowSendsMailAndPhoneToTheSystemAndLoadsTheRest) {
    NewWindowFixture f;
    f.main->fake_web_view().current_url = kApp;
    ASSERT_NE(f.open("http://127.0.0.1:5173/call"), nullptr);
    auto call = f.app.fake_windows.fake("call-1");
    // Navigation inside a secondary window is looser than new-window requests: only mail and phone
    // addresses are cancelled and handed to the system.
    const auto& navigate = call->props.handlers.navigation;

    EXPECT_EQ(navigate(*call, "mailto:a@corp.example"), NavigationVerdict::Cancel);
    EXPECT_EQ(navigate(*call, "tel:+15551234"), NavigationVerdict::Cancel);
    EXPECT_EQ(navigate(*call, "http://127.0.0.1:5173/call?room=1"), NavigationVerdict::Allow);
    // Foreign sites and about:blank load in place rather than being sent to the browser.
    EXPECT_EQ(navigate(*call, "https://other.example/"), NavigationVerdict::Allow);
    EXPECT_EQ(navigate(*call, "about:blank"), NavigationVerdict::Allow);
    const std::vector<std::string> opened = {"mailto:a@corp.example", "tel:+15551234"};
    EXPECT_EQ(f.app.system_handler.opened, opened);
}

TEST(NewWindows, ASecondaryWindowGrantsDevicesToItsAppPageOnly) {
    NewWindowFixture f;
    f.main->fake_web_view().current_url = kApp;
    ASSERT_NE(f.open("http://127.0.0.1:5173/call"), nullptr);
    auto call = f.app.fake_windows.fake("call-1");
    const auto& permission = call->props.handlers.permission;

    // A fresh call window still shows about:blank, which is not the app origin, so devices are
    // denied.
    EXPECT_EQ(permission(*call, platform::PermissionKind::Camera),
              platform::PermissionVerdict::Deny);  // still about:blank
    call->fake_web_view().current_url = "http://127.0.0.1:5173/call?room=1";
    EXPECT_EQ(permission(*call, platform::PermissionKind::Camera),
              platform::PermissionVerdict::Allow);
    // Kinds other than devices get Default, leaving the decision to the platform.
    EXPECT_EQ(permission(*call, platform::PermissionKind::Other),
              platform::PermissionVerdict::Default);
}

struct ClosingFixture : NewWindowFixture {
    ClosingFixture() {
        // Shortens the grace so the test waits only 50 ms for the delayed destroy.
        state.close_grace = 50ms;
        main->fake_web_view().current_url = kApp;
        EXPECT_NE(open("http://127.0.0.1:5173/call"), nullptr);
        call = app.fake_windows.fake("call-1");
        // Clears the journal after the call window exists, so closing tests see only close
        // entries.
        app.journal.clear();
    }

    // Returns close_prevented; true means the handler stopped the immediate close so the page can
    // run its own close first.
    bool user_closes() {
        platform::WindowEvent event{platform::WindowEventKind::CloseRequested, "call-1"};
        call->notify_listeners(event);
        return event.close_prevented;
    }

    std::shared_ptr<fake::FakeWindow> call;
};

TEST(NewWindows, AUserCloseAsksThePageFirstAndDestroysTheWindowAfterTheGrace) {
    ClosingFixture f;
    const auto closed_at = std::chrono::steady_clock::now();
    // The close is prevented and the page is asked to close itself by evaluating window.close().
    EXPECT_TRUE(f.user_closes());
    EXPECT_EQ(f.call->fake_web_view().evaluated, std::vector<std::string>{"window.close()"});

    // The waiting thread only posts; the window goes when the main thread runs the task.
    ASSERT_TRUE(eventually([&] { return f.app.event_loop.pending() == 1; }));
    // The task only appears after the grace, so at least 50 ms have passed since the close
    // request.
    EXPECT_GE(std::chrono::steady_clock::now() - closed_at, f.state.close_grace);
    // Until the loop runs the task the window still exists and is not destroyed.
    EXPECT_NE(f.app.fake_windows.get("call-1"), nullptr);
    EXPECT_FALSE(f.call->destroyed);
    f.app.event_loop.drain();
    EXPECT_EQ(f.app.fake_windows.get("call-1"), nullptr);
    const std::vector<std::string> expected = {"webview call-1 eval window.close()",
                                               "window call-1 destroy"};
    // The journal shows the page asked first and the destroy coming last, after the drain.
    EXPECT_EQ(f.app.journal.entries(), expected);
}

TEST(NewWindows, ClosingTwiceOrAfterThePageClosedItselfDestroysOnce) {
    ClosingFixture f;
    EXPECT_TRUE(f.user_closes());
    EXPECT_TRUE(f.user_closes());
    f.call->props.handlers.page_close(*f.call);
    // Two user closes and one page close post three tasks, yet only one destroy follows, so later
    // tasks find the window already gone.
    ASSERT_TRUE(eventually([&] { return f.app.event_loop.pending() == 3; }));
    f.app.event_loop.drain();
    EXPECT_EQ(f.app.journal.matching("window call-1 destroy").size(), 1u);
    EXPECT_TRUE(f.call->destroyed);
}

TEST(NewWindows, APageThatClosesItselfIsDestroyedAtOnceOnTheMainThread) {
    ClosingFixture f;
    // A page closing itself skips the grace and the window.close() call, posting the destroy
    // straight away.
    f.call->props.handlers.page_close(*f.call);
    // Posted, not done inside the web view's own signal.
    EXPECT_FALSE(f.call->destroyed);
    ASSERT_EQ(f.app.event_loop.pending(), 1u);
    f.app.event_loop.run_one();
    EXPECT_TRUE(f.call->destroyed);
    // Only the destroy is journalled, with no script evaluated.
    EXPECT_EQ(f.app.journal.entries(), std::vector<std::string>{"window call-1 destroy"});
}

TEST(NewWindows, OtherEventsOfASecondaryWindowDoNothing) {
    ClosingFixture f;
    for (auto kind : {platform::WindowEventKind::Resized, platform::WindowEventKind::Focused,
                      platform::WindowEventKind::Moved, platform::WindowEventKind::Destroyed}) {
        platform::WindowEvent event{kind, "call-1"};
        f.call->notify_listeners(event);
        EXPECT_FALSE(event.close_prevented);
    }
    EXPECT_EQ(f.app.event_loop.pending(), 0u);
    EXPECT_TRUE(f.app.journal.entries().empty());
}

}  // namespace
}  // namespace velmorin
