// The life cycle against the assembled shell on the in-memory backend: the
// main window's events, focus_window, the second launch and the quit flow.
#include "lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_builder.h"
#include "lib.h"
#include "platform/fake/fake_app.h"
#include "wait.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;
using fake::FakePlatform;
using platform::WindowEventKind;

using testing_support::eventually;

// The shell registered and started up as the program does, without a log.
struct Running {
    // Registers, builds and runs the start-up hook as the program does, then clears the journal so
    // each test sees only its own entries.
    Running() {
        register_shell(builder, platform, shell, build_config());
        EXPECT_TRUE(platform.build(build_config(), builder).has_value());
        app = platform.app();
        builder.ready(*app);
        main = app->fake_windows.fake("main");
        app->journal.clear();
    }

    // Returns whether the shell prevented the event's default action.
    bool fire(const std::string& label, WindowEventKind kind) {
        bool prevented = false;
        platform.fire_window_event(label, kind, &prevented);
        return prevented;
    }

    void open_window(const std::string& label) {
        platform::WindowSpec props;
        props.label = label;
        ASSERT_TRUE(app->fake_windows.create(props).has_value());
    }

    std::string invoke_focus(const std::string& label) {
        return platform.invoke("focus_window", "{}", label, *build_config().app_url)->outcome();
    }

    FakePlatform platform{build_config()};
    Shell shell;
    AppBuilder builder;
    fake::FakeApp* app = nullptr;
    std::shared_ptr<fake::FakeWindow> main;
};

// Showing the hidden main window: the window is shown and unminimized, then its web view shown,
// then the window focused.
const std::vector<std::string> kShowMainFromHidden = {"window main show", "window main unminimize",
                                                      "webview main show", "window main focus"};

TEST(Lifecycle, ClosingTheMainWindowHidesItAndItsWebViewAndKeepsIt) {
    Running r;
    // Both closes are prevented; the second hides only the window, as the web view is already
    // hidden.
    EXPECT_TRUE(r.fire("main", WindowEventKind::CloseRequested));
    EXPECT_TRUE(r.fire("main", WindowEventKind::CloseRequested));
    const std::vector<std::string> expected = {"window main hide", "webview main hide",
                                               "window main hide"};
    EXPECT_EQ(r.app->journal.entries(), expected);
    EXPECT_FALSE(r.main->visible);
    EXPECT_FALSE(r.main->fake_web_view().visible);
    EXPECT_NE(r.app->fake_windows.get("main"), nullptr);
    EXPECT_FALSE(r.app->event_loop.exit_code().has_value());

    // A tray click or "show_main" brings it back with its web view.
    r.app->journal.clear();
    r.platform.menu_click("show_main");
    EXPECT_EQ(r.app->journal.entries(), kShowMainFromHidden);
}

// Resized and Focused both report minimising; the web view is hidden once on becoming minimized
// and shown once on restore, and a repeated event with the same state adds nothing.
TEST(Lifecycle, MinimisingAndRestoringTellTheWebViewOncePerChange) {
    for (auto kind : {WindowEventKind::Resized, WindowEventKind::Focused}) {
        SCOPED_TRACE(kind == WindowEventKind::Resized ? "resized" : "focused");
        Running r;
        r.main->minimized = true;
        EXPECT_FALSE(r.fire("main", kind));
        r.fire("main", kind);
        r.main->minimized = false;
        r.fire("main", kind);
        r.fire("main", kind);
        const std::vector<std::string> expected = {"webview main hide", "webview main show"};
        EXPECT_EQ(r.app->journal.entries(), expected);
    }
}

// A window hidden to the tray is neither minimized nor visible, and a window whose state cannot be
// read is treated alike: the web view is left alone.
TEST(Lifecycle, AHiddenOrUnreadableMainWindowLeavesTheWebViewAsItIs) {
    Running r;
    r.fire("main", WindowEventKind::CloseRequested);
    r.app->journal.clear();
    // Hidden to the tray: neither minimized nor visible.
    r.fire("main", WindowEventKind::Resized);
    r.fire("main", WindowEventKind::Focused);
    r.main->visible = true;
    r.main->fail_queries = true;
    r.fire("main", WindowEventKind::Resized);
    EXPECT_TRUE(r.app->journal.entries().empty());
}

// Only the main window's close is prevented; other events and other windows' closes pass through
// untouched.
TEST(Lifecycle, OtherEventsAndOtherWindowsAreIgnored) {
    Running r;
    r.main->minimized = true;
    for (auto kind :
         {WindowEventKind::FocusLost, WindowEventKind::Moved, WindowEventKind::ScaleChanged,
          WindowEventKind::ThemeChanged, WindowEventKind::DroppedFiles, WindowEventKind::Destroyed})
        EXPECT_FALSE(r.fire("main", kind));
    r.open_window("view-4");
    EXPECT_FALSE(r.fire("view-4", WindowEventKind::CloseRequested));
    EXPECT_FALSE(r.fire("view-4", WindowEventKind::Resized));
    EXPECT_TRUE(r.app->journal.matching("webview main").empty());
    EXPECT_TRUE(r.app->journal.matching("window main").empty());
}

// The main window gets the full show sequence; labels starting with lower-case "call-" or "view-"
// get unminimize, show and focus; any other label, or one with no open window like "call-9",
// changes nothing, yet every call answers ok:null.
TEST(Lifecycle, FocusWindowBringsTheCallingWindowForwardByItsLabel) {
    const struct {
        const char* label;
        std::vector<std::string> journal;
    } cases[] = {
        {"main", kShowMainFromHidden},
        {"call-1", {"window call-1 unminimize", "window call-1 show", "window call-1 focus"}},
        {"view-2", {"window view-2 unminimize", "window view-2 show", "window view-2 focus"}},
        {"call-", {"window call- unminimize", "window call- show", "window call- focus"}},
        {"other", {}},
        {"Call-3", {}},
        {"call-9", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Running r;
        r.fire("main", WindowEventKind::CloseRequested);
        for (const char* label : {"call-1", "view-2", "call-", "other", "Call-3"})
            r.open_window(label);
        r.app->journal.clear();
        EXPECT_EQ(r.invoke_focus(c.label), "ok:null");
        EXPECT_EQ(r.app->journal.entries(), c.journal);
    }
}

TEST(Lifecycle, ASecondLaunchShowsTheHiddenMainWindowAndIgnoresItsArguments) {
    Running r;
    r.fire("main", WindowEventKind::CloseRequested);
    r.app->journal.clear();
    // The arguments and working folder of the second launch are not used; it only brings the main
    // window back.
    r.platform.second_launch({"--minimized", "velmorin://x"}, "/tmp");
    EXPECT_EQ(r.app->journal.entries(), kShowMainFromHidden);
}

// A call is in progress when an open window's label starts with lower-case "call-", even the bare
// prefix; the prefix must be at the start.
TEST(Lifecycle, CallInProgressLooksForACallLabelAmongTheOpenWindows) {
    const struct {
        const char* name;
        std::vector<std::string> labels;
        bool in_call;
    } cases[] = {
        {"no windows", {}, false},
        {"the main window alone", {"main"}, false},
        {"a view window alone", {"main", "view-1"}, false},
        {"a call window", {"main", "call-1"}, true},
        {"a call window among others", {"main", "view-1", "call-2"}, true},
        {"the bare prefix", {"call-"}, true},
        {"capitals do not count", {"Call-1"}, false},
        {"too short", {"call"}, false},
        {"the prefix inside a label", {"xcall-1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Journal journal;
        fake::FakeWindows windows(journal);
        for (const auto& label : c.labels) {
            platform::WindowSpec props;
            props.label = label;
            ASSERT_TRUE(windows.create(props).has_value());
        }
        EXPECT_EQ(call_in_progress(windows), c.in_call);
    }
}

TEST(Lifecycle, QuitWithoutACallExitsAtOnceWithCodeZero) {
    for (const char* other : {"", "view-1"}) {
        SCOPED_TRACE(other);
        Running r;
        if (*other) r.open_window(other);
        r.platform.menu_click("quit");
        EXPECT_EQ(r.app->event_loop.exit_code(), 0);
        EXPECT_TRUE(r.app->journal.matching("dialog").empty());
    }
}

// With a call window open, quit asks for confirmation on a thread other than the caller's, so the
// exit code is polled until it appears.
TEST(Lifecycle, QuitDuringACallAsksOnAnotherThreadAndExitsOnAccept) {
    Running r;
    r.open_window("call-1");
    r.app->fake_dialogs.answers.push_back(platform::DialogAnswer::Accepted);
    r.platform.menu_click("quit");
    ASSERT_TRUE(eventually([&] { return r.app->event_loop.exit_code().has_value(); }));
    EXPECT_EQ(r.app->event_loop.exit_code(), 0);
    const auto threads = r.app->fake_dialogs.asking_threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(Lifecycle, TheQuitDialogAsksInTheProcessLanguage) {
    const auto dialog = quit_dialog();
    EXPECT_EQ(dialog.kind, platform::DialogKind::Question);
    EXPECT_EQ(dialog.title, "You’re in a call. Quit?");
    EXPECT_EQ(dialog.message, "You will leave the call.");
    EXPECT_EQ(dialog.accept_label, "Quit");
    EXPECT_EQ(dialog.cancel_label, "Cancel");
}

// Only an accepted dialog quits; a cancelled or failed one asks once and leaves no exit code.
TEST(Lifecycle, ACancelledOrFailedConfirmationKeepsTheApplicationRunning) {
    for (auto answer : {platform::DialogAnswer::Cancelled, platform::DialogAnswer::Failed}) {
        Running r;
        r.app->fake_dialogs.answers.push_back(answer);
        confirm_quit(*r.app, quit_dialog());
        EXPECT_EQ(r.app->journal.matching("dialog").size(), 1u);
        EXPECT_FALSE(r.app->event_loop.exit_code().has_value());
    }
}

// With the event loop closed, an exit request ends the process directly with its code: 0 from the
// quit menu and 7 here, where exit code 5 would show that the request returned.
TEST(Lifecycle, AnExitTheLoopCannotTakeEndsTheProcessWithTheCode) {
    EXPECT_EXIT(
        {
            Running r;
            r.app->event_loop.close();
            r.platform.menu_click("quit");
            std::exit(5);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            fake::FakeApp app(build_config());
            app.event_loop.close();
            request_exit(app, 7);
            std::exit(5);
        },
        testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace velmorin
