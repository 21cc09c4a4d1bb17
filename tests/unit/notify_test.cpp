/*
 * Tests the desktop notification service against the fake app's notification server, clock,
 * journal and event loop. A show call passes the caller check and the token rule first, then drops
 * a repeated all-digit message, then admits at most twenty shows in any ten seconds before cutting
 * the text and asking the server. Refused calls record nothing, but a call refused for rate or
 * failed by the server keeps its recorded message. Server clicks are posted to the event loop,
 * then bring the main window forward and call the page's click hook with the id. The free helpers
 * behind these rules are also tested on their own.
 */
#include "notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notify_tags.h"
#include "platform/fake/fake_app.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;

Config test_config() {
    // Only the fields these tests read are set; the rest keep their defaults.
    Config config;
    config.product_name = "Velmorin";
    config.version = "1.0.0";
    config.identifier = "com.velmorin.desktop";
    return config;
}

// Title and body are fixed; tests vary the id, the optional message the digit check reads, and the
// optional tag.
NotifyShowArgs args(std::string id, std::optional<std::string> message = std::nullopt,
                    std::optional<std::string> tag = std::nullopt) {
    NotifyShowArgs a;
    a.id = std::move(id);
    a.title = "Anna";
    a.body = "hello";
    a.tag = std::move(tag);
    a.message = std::move(message);
    return a;
}

// "ok" or the error text.
std::string outcome(const Result<void>& result) {
    return result.has_value() ? "ok" : result.error().message;
}

class NotifyServiceTest : public ::testing::Test {
protected:
    NotifyServiceTest() {
        // The main window must exist before connect so clicks have a window to bring forward.
        auto created = app.fake_windows.create(platform::WindowSpec{.label = "main"});
        EXPECT_TRUE(created.has_value());
        service.connect(app);
        // Clears the journal so tests see only their own entries.
        app.journal.clear();
    }

    std::string show(NotifyShowArgs a, std::string label = "main") {
        return outcome(service.notify_show(app, label, std::move(a)));
    }
    std::size_t shown_count() const { return app.notification_server.shown().size(); }
    // back() needs at least one shown notification, so callers first assert a show succeeded.
    platform::DesktopNotification last_shown() const {
        return app.notification_server.shown().back().notification;
    }

    // Declaration order matters: state is built before service, which is constructed with it.
    fake::FakeApp app{test_config()};
    ShellState state;
    NotifyService service{state};
};

// A token is 1 to 100 ASCII letters, digits, '.', '_', ':' or '-'; multi-byte text and NUL bytes
// fail even though each byte is nonzero.
TEST(TokenRule, AcceptsOnlyOneToAHundredTokenCharacters) {
    const struct {
        const char* name;
        std::string text;
        bool expected;
    } cases[] = {
        {"a threaded id", "chat:42.1a", true},
        {"every allowed kind of character", "Az09._:-", true},
        {"one character", "x", true},
        {"100 characters", std::string(100, 'a'), true},
        {"101 characters", std::string(101, 'a'), false},
        {"empty", "", false},
        {"a space", "chat 1", false},
        {"a quote", "a\"b", false},
        {"a slash", "a/b", false},
        {"a non-ASCII letter", "caf\xc3\xa9", false},
        {"a NUL", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(satisfies_token_rule(c.text), c.expected) << c.name;
}

TEST(CallerCheck, OnlyTheMainLabelPasses) {
    EXPECT_TRUE(passes_caller_check("main"));
    // The match is exact: no case folding, no trimming, no prefixes.
    for (const char* label : {"Main", "main ", "call-1", "view-2", ""})
        EXPECT_FALSE(passes_caller_check(label)) << label;
}

TEST_F(NotifyServiceTest, RefusesOtherCallersAndBadIdsBeforeRecordingAnything) {
    const struct {
        const char* name;
        std::string id;
        std::string label;
    } cases[] = {
        {"a call window", "n-1", "call-1"},
        {"a label that only resembles main", "n-1", "main2"},
        {"an id of 101 characters", std::string(101, 'a'), "main"},
        {"an empty id", "", "main"},
        {"an id with a space", "n 1", "main"},
    };
    for (const auto& c : cases) {
        // A wrong caller and a bad id give the same refusal text.
        EXPECT_EQ(show(args(c.id, "555"), c.label), "not this page's") << c.name;
    }
    EXPECT_EQ(shown_count(), 0u);
    // Neither the message nor a rate entry was recorded by the refusals.
    EXPECT_EQ(show(args("n-1", "555")), "ok");
    EXPECT_EQ(shown_count(), 1u);
    // This call and 19 more fill all twenty slots, and the twenty-first is refused, so the five
    // refusals took no rate slot.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(show(args("r-" + std::to_string(i))), "ok") << i;
    EXPECT_EQ(show(args("r-last")), "too many notifications");
}

TEST_F(NotifyServiceTest, AnIdOfAHundredCharactersIsShown) {
    EXPECT_EQ(show(args(std::string(100, 'a'))), "ok");
    EXPECT_EQ(shown_count(), 1u);
}

TEST_F(NotifyServiceTest, DropsARepeatedAllDigitMessageOnly) {
    const struct {
        const char* name;
        std::optional<std::string> first;
        std::optional<std::string> second;
        std::size_t shown;
    } cases[] = {
        {"the same digits", "1001", "1001", 1},
        {"different digits", "1001", "1002", 2},
        {"digits with a letter", "10a1", "10a1", 2},
        {"the empty message counts as digits", "", "", 1},
        {"no message", std::nullopt, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh app, state and service, because recorded messages persist in the
        // service.
        fake::FakeApp fresh(test_config());
        ShellState fresh_state;
        NotifyService fresh_service(fresh_state);
        // Different ids (a.1, b.2) ensure only the message can cause a drop; a dropped show still
        // returns "ok", and an empty message counts as all digits.
        EXPECT_EQ(outcome(fresh_service.notify_show(fresh, "main", args("a.1", c.first))), "ok")
            << c.name;
        EXPECT_EQ(outcome(fresh_service.notify_show(fresh, "main", args("b.2", c.second))), "ok")
            << c.name;
        EXPECT_EQ(fresh.notification_server.shown().size(), c.shown) << c.name;
    }
}

TEST_F(NotifyServiceTest, AMessageRefusedForRateStaysRecorded) {
    for (int i = 0; i < 20; ++i) ASSERT_EQ(show(args("n-" + std::to_string(i))), "ok");
    // Twenty shows fill the window; this call is refused yet its message is recorded anyway.
    EXPECT_EQ(show(args("late", "77")), "too many notifications");
    app.fake_clock.advance(10s);
    // After 10 s the twenty calls leave the window, but the recorded "77" makes this call a silent
    // drop, so nothing more is shown.
    EXPECT_EQ(show(args("late", "77")), "ok");
    EXPECT_EQ(shown_count(), 20u);
    // The drop took no place in the window either.
    EXPECT_EQ(show(args("other")), "ok");
    EXPECT_EQ(shown_count(), 21u);
}

TEST_F(NotifyServiceTest, AServerFailureKeepsTheMessageAndTheRateEntry) {
    app.notification_server.fail_show = "The name is not activatable (0x2)";
    // The server's error text is passed through unchanged.
    EXPECT_EQ(show(args("n-1", "88")), "The name is not activatable (0x2)");
    app.notification_server.fail_show.reset();
    // The message was recorded before the failure, so the retry is dropped and nothing reaches the
    // server.
    EXPECT_EQ(show(args("n-1", "88")), "ok");
    EXPECT_EQ(shown_count(), 0u);
    // The failed call holds one slot and the dropped retry none: 1 plus these 19 fill twenty, so
    // r-last is the twenty-first.
    for (int i = 0; i < 19; ++i) ASSERT_EQ(show(args("r-" + std::to_string(i))), "ok");
    EXPECT_EQ(show(args("r-last")), "too many notifications");
}

TEST_F(NotifyServiceTest, RateWindowAdmitsTwentyCallsInTenSeconds) {
    const struct {
        const char* name;
        int earlier_calls;
        std::chrono::milliseconds wait;
        std::string expected;
    } cases[] = {
        {"the 20th call", 19, 0ms, "ok"},
        {"the 21st call", 20, 0ms, "too many notifications"},
        {"the 21st call just short of 10 s", 20, 9999ms, "too many notifications"},
        {"the 21st call once the first are 10 s old", 20, 10s, "ok"},
    };
    for (const auto& c : cases) {
        fake::FakeApp fresh(test_config());
        ShellState fresh_state;
        NotifyService fresh_service(fresh_state);
        for (int i = 0; i < c.earlier_calls; ++i)
            ASSERT_EQ(
                outcome(fresh_service.notify_show(fresh, "main", args("n-" + std::to_string(i)))),
                "ok");
        // The fake clock moves only when advanced, so earlier calls all share one instant.
        fresh.fake_clock.advance(c.wait);
        EXPECT_EQ(outcome(fresh_service.notify_show(fresh, "main", args("last"))), c.expected)
            << c.name;
    }
}

TEST_F(NotifyServiceTest, OnlyTheOldestCallsLeaveTheRateWindow) {
    ASSERT_EQ(show(args("first")), "ok");
    app.fake_clock.advance(5s);
    for (int i = 0; i < 19; ++i) ASSERT_EQ(show(args("n-" + std::to_string(i))), "ok");
    app.fake_clock.advance(5s);
    // The first call is now 10 s old and leaves; the other 19 are 5 s old.
    EXPECT_EQ(show(args("again")), "ok");
    EXPECT_EQ(show(args("over")), "too many notifications");
}

TEST(RateWindow, AdmitsExactlyTwentyFromManyThreadsAtOnce) {
    RateWindow window;
    // Every thread uses the same instant, so no entry expires during the race.
    const auto now = std::chrono::steady_clock::time_point(1h);
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // 8 threads times 10 attempts make 80 concurrent admits, of which exactly twenty may
        // succeed.
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (window.admit(now)) ++admitted;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(admitted.load(), 20);
}

TEST(CutText, CutsByUnicodeScalarValues) {
    const std::string e_acute = "\xc3\xa9";       // 2 bytes
    const std::string euro = "\xe2\x82\xac";      // 3 bytes
    const std::string face = "\xf0\x9f\x98\x80";  // 4 bytes
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct {
        const char* name;
        std::string text;
        // max counts Unicode scalar values, not bytes: 256 two-byte characters keep 512 bytes.
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"a title of 300 letters", std::string(300, 'a'), 256, std::string(256, 'a')},
        {"a title of exactly 256", std::string(256, 'a'), 256, std::string(256, 'a')},
        {"a body of 2000 letters", std::string(2000, 'b'), 1024, std::string(1024, 'b')},
        {"two-byte characters", repeat(e_acute, 300), 256, repeat(e_acute, 256)},
        {"three-byte characters", repeat(euro, 1025), 1024, repeat(euro, 1024)},
        {"a four-byte character at the limit", std::string(255, 'a') + face + "b", 256,
         std::string(255, 'a') + face},
        {"a four-byte character past the limit", std::string(256, 'a') + face, 256,
         std::string(256, 'a')},
        {"short multi-byte text", face + euro + e_acute, 256, face + euro + e_acute},
        {"empty", "", 256, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_text(c.text, c.max), c.expected) << c.name;
}

TEST_F(NotifyServiceTest, CutsTheTitleAndBodyItShows) {
    NotifyShowArgs a = args("n-1");
    // 255 letters and two faces make 257 values, cut to 256, so one face remains; the body is cut
    // to 1024.
    a.title = std::string(255, 't') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80";
    a.body = std::string(2000, 'b');
    ASSERT_EQ(show(std::move(a)), "ok");
    EXPECT_EQ(last_shown().summary, std::string(255, 't') + "\xf0\x9f\x98\x80");
    EXPECT_EQ(last_shown().body, std::string(1024, 'b'));
}

TEST_F(NotifyServiceTest, GroupsByAValidTagElseByTheId) {
    // Two letters plus 98 make an id of exactly 100 characters.
    const std::string long_id = "n-" + std::string(98, 'x');
    const struct {
        const char* name;
        std::string id;
        std::optional<std::string> tag;
        std::string group;
    } cases[] = {
        {"a tagged thread member", "chat.1", "chat", "chat"},
        {"no tag", "n-abc-1", std::nullopt, "n-abc-1"},
        {"a tag with a space", "n-abc-2", "my chat", "n-abc-2"},
        {"a tag of 101 characters", "n-abc-3", std::string(101, 't'), "n-abc-3"},
        {"an empty tag", "n-abc-4", "", "n-abc-4"},
        {"a long id without a tag", long_id, std::nullopt, long_id.substr(36)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(show(args(c.id, std::nullopt, c.tag)), "ok") << c.name;
        EXPECT_EQ(last_shown().group, c.group) << c.name;
    }
}

TEST_F(NotifyServiceTest, SilentChoosesTheSilentTemplate) {
    NotifyShowArgs a = args("n-1");
    a.silent = true;
    ASSERT_EQ(show(std::move(a)), "ok");
    EXPECT_TRUE(last_shown().silent);
    // A silent notification gets both the silent flag and the silent template.
    EXPECT_EQ(last_shown().toast_template, kSilentToastTemplate);
}

TEST_F(NotifyServiceTest, CloseAndClearServeOnlyTheMainPageWithValidTokens) {
    ASSERT_EQ(show(args("chat.1", std::nullopt, "chat")), "ok");
    ASSERT_EQ(show(args("n-2")), "ok");

    // Calls from other windows and invalid tokens are ignored silently, leaving both held
    // notifications in the registry.
    service.notify_close(app, "call-1", "n-2");
    service.notify_close(app, "main", "n 2");
    service.notify_clear(app, "call-1", std::nullopt);
    service.notify_clear(app, "main", std::string("my chat"));
    EXPECT_TRUE(app.notification_server.closed().empty());
    EXPECT_EQ(service.presenter().registry().size(), 2u);

    service.notify_close(app, "main", "n-2");
    // Server ids follow the order shown, so n-2 is server id 2.
    EXPECT_EQ(app.notification_server.closed(), (std::vector<std::uint32_t>{2}));
    // Clearing with no tag closes every remaining notification, here id 1, and empties the
    // registry.
    service.notify_clear(app, "main", std::nullopt);
    EXPECT_EQ(app.notification_server.closed(), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_TRUE(service.presenter().registry().empty());
}

TEST_F(NotifyServiceTest, PermissionFollowsTheServerForTheMainPageOnly) {
    const struct {
        const char* name;
        std::string label;
        bool available;
        std::string expected;
    } cases[] = {
        {"main with a server", "main", true, "granted"},
        {"main without a server", "main", false, "denied"},
        {"a call window with a server", "call-1", true, "denied"},
    };
    for (const auto& c : cases) {
        app.notification_server.is_available = c.available;
        // The boolean argument does not change the answer; only the label and the server's
        // availability do.
        EXPECT_EQ(service.notify_permission(app, c.label, true), c.expected) << c.name;
        EXPECT_EQ(service.notify_permission(app, c.label, false), c.expected) << c.name;
    }
}

TEST_F(NotifyServiceTest, AClickIsPostedThenBringsTheWindowForwardThenReachesThePage) {
    ASSERT_EQ(show(args("chat:42.1", std::nullopt, "chat:42")), "ok");
    auto main = app.fake_windows.fake("main");
    main->minimized = true;
    app.journal.clear();

    // Click for server id 1, the notification just shown.
    app.notification_server.on_click(1, "");
    // The click must run on the loop, so nothing happens until the posted task runs.
    EXPECT_TRUE(app.journal.entries().empty()) << "the click must not run inline";
    ASSERT_TRUE(app.event_loop.run_one());

    // The hook call is guarded, so a page without the hook does nothing, and it carries the quoted
    // notification id.
    EXPECT_EQ(
        app.journal.entries(),
        (std::vector<std::string>{"window main show", "window main unminimize", "window main focus",
                                  "webview main eval window.__velmorinNotify && "
                                  "window.__velmorinNotify.click(\"chat:42.1\")"}));
    EXPECT_FALSE(main->minimized);
}

TEST_F(NotifyServiceTest, AClickWithAnActivationTokenPresentsWithIt) {
    ASSERT_EQ(show(args("n-1")), "ok");
    app.journal.clear();
    app.notification_server.on_click(1, "test-token");
    app.event_loop.drain();
    const auto entries = app.journal.entries();
    ASSERT_EQ(entries.size(), 5u);
    // The fake window has no token handling of its own: presenting focuses once more.
    EXPECT_EQ(entries[3], "window main focus");
    // With a token the window is focused once more, making five entries, with the page call still
    // last.
    EXPECT_EQ(entries[4],
              "webview main eval window.__velmorinNotify && "
              "window.__velmorinNotify.click(\"n-1\")");
}

TEST_F(NotifyServiceTest, ABadIdBringsTheWindowForwardButReachesNothing) {
    // The id fails the token rule, so the window is still brought forward but the id never reaches
    // a script.
    service.on_click(app, "bad id\")", "");
    EXPECT_EQ(app.journal.matching("window main"),
              (std::vector<std::string>{"window main show", "window main unminimize",
                                        "window main focus"}));
    EXPECT_TRUE(app.fake_windows.fake("main")->fake_web_view().evaluated.empty());
}

TEST_F(NotifyServiceTest, AClickWithoutTheMainWindowDoesNothing) {
    ASSERT_EQ(show(args("n-1")), "ok");
    // Forgetting main makes the click task find no window, so it does nothing.
    app.fake_windows.forget("main");
    app.journal.clear();
    app.notification_server.on_click(1, "token");
    app.event_loop.drain();
    EXPECT_TRUE(app.journal.entries().empty());
}

TEST_F(NotifyServiceTest, ClicksOnNotificationsNotHeldAreDropped) {
    ASSERT_EQ(show(args("n-1")), "ok");
    // Server id 77 was never shown, so nothing is posted.
    app.notification_server.on_click(77, "");
    EXPECT_EQ(app.event_loop.pending(), 0u);

    // Once the loop has ended, a click has nowhere to go.
    app.event_loop.close();
    // A closed loop accepts no posts, so even a known id is dropped.
    app.notification_server.on_click(1, "");
    EXPECT_EQ(app.event_loop.pending(), 0u);
}

TEST_F(NotifyServiceTest, AClosedNotificationIsNoLongerClickable) {
    ASSERT_EQ(show(args("n-1")), "ok");
    // Closing removes the notification from the registry, so its later click is ignored.
    service.notify_close(app, "main", "n-1");
    app.notification_server.on_click(1, "");
    EXPECT_EQ(app.event_loop.pending(), 0u);
}

TEST_F(NotifyServiceTest, TheBodiesAndTheExtensionReachTheService) {
    CommandBodies bodies;
    add_notify_bodies(bodies, service);
    // The extra body push_live is added alongside the four notify bodies.
    ASSERT_TRUE(bodies.notify_show && bodies.notify_close && bodies.notify_clear &&
                bodies.notify_permission && bodies.push_live);
    EXPECT_EQ(outcome(bodies.notify_show(app, "main", args("n-1"))), "ok");
    EXPECT_EQ(outcome(bodies.notify_show(app, "call-1", args("n-2"))), "not this page's");
    EXPECT_EQ(bodies.notify_permission(app, "main", false), "granted");
    bodies.push_live(app, "main", true);
    // Marking push live stores the app's current monotonic time.
    EXPECT_EQ(service.push().live(), app.fake_clock.monotonic());

    fake::FakeApp other(test_config());
    auto extension = notify_extension(service, "/* page script */");
    EXPECT_EQ(extension.name, "velmorin-notify");
    EXPECT_EQ(extension.init_script, "/* page script */");
    // Setup on another app installs the server's click handler there.
    ASSERT_TRUE(extension.setup(other).has_value());
    EXPECT_TRUE(static_cast<bool>(other.notification_server.on_click));

    platform::RunEvent ready{.kind = platform::RunEventKind::Ready};
    extension.on_event(app, ready);
    // The Ready event leaves the notification shown above in the registry.
    EXPECT_EQ(service.presenter().registry().size(), 1u);
    platform::RunEvent exit{.kind = platform::RunEventKind::Exit};
    // Exit closes every held notification on the server and empties the registry.
    extension.on_event(app, exit);
    EXPECT_TRUE(service.presenter().registry().empty());
    EXPECT_EQ(app.notification_server.closed(), (std::vector<std::uint32_t>{1}));
}

}  // namespace
}  // namespace velmorin
