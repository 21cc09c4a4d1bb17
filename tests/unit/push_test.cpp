/*
 * Tests of push handling. They cover the thread membership rule, PushState's memory of seen
 * message ids and its live time set only by the main page. They also cover the token and take
 * commands and the withdrawal of held toasts at exit. FakeApp supplies the fake clock and
 * notification server the functions read.
 */
#include "push.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notify_tags.h"
#include "platform/fake/fake_app.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;

// Only the product name and identifier are set; everything else keeps Config's defaults.
Config test_config() {
    Config config;
    config.product_name = "Velmorin";
    config.identifier = "com.velmorin.desktop";
    return config;
}

// A member must begin with the tag, followed either by nothing or by a full stop. So room:7.
// counts, a tag may itself hold a full stop, and a tag found later in the id does not.
TEST(ThreadMembership, IsTheTagOrTheTagFollowedByAFullStop) {
    const struct {
        const char* name;
        const char* id;
        const char* tag;
        bool member;
    } cases[] = {
        {"the tag itself", "room:7", "room:7", true},
        {"a first member", "room:7.0", "room:7", true},
        {"a later member", "room:7.12", "room:7", true},
        {"another tag that begins alike", "room:70.1", "room:7", false},
        {"the tag and a bare full stop", "room:7.", "room:7", true},
        {"a member of a thread whose tag holds a full stop", "chat.3.1", "chat.3", true},
        {"a longer word", "chatter.1", "chat", false},
        {"a hyphen in place of the full stop", "chat-x", "chat", false},
        {"a shorter id", "cha", "chat", false},
        {"the tag in the middle", "x.chat.1", "chat", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_thread_member(c.id, c.tag), c.member) << c.name;
}

// 1001 plus 199 newer ids fill 200 places. A Before answer does not refresh 1001's place, so 9999,
// the 201st id, pushes it out.
TEST(PushState, RemembersAMessageUntilTwoHundredNewerOnes) {
    PushState state;
    EXPECT_EQ(state.check_and_record("1001"), MessageSeen::New);
    EXPECT_EQ(state.check_and_record("1001"), MessageSeen::Before);
    for (int i = 0; i < 199; ++i)
        ASSERT_EQ(state.check_and_record(std::to_string(5000 + i)), MessageSeen::New);
    EXPECT_EQ(state.check_and_record("1001"), MessageSeen::Before);
    // The 200th newer one pushes 1001 out; it is new again, and recorded again.
    EXPECT_EQ(state.check_and_record("9999"), MessageSeen::New);
    EXPECT_EQ(state.check_and_record("1001"), MessageSeen::New);
    EXPECT_EQ(state.check_and_record("1001"), MessageSeen::Before);
}

// Ids are compared as bytes, not numbers: 0123 and 123 differ. An empty id is remembered like any
// other.
TEST(PushState, ComparesExactBytes) {
    PushState state;
    EXPECT_EQ(state.check_and_record("0123"), MessageSeen::New);
    EXPECT_EQ(state.check_and_record("123"), MessageSeen::New);
    EXPECT_EQ(state.check_and_record("01230"), MessageSeen::New);
    EXPECT_EQ(state.check_and_record(""), MessageSeen::New);
    EXPECT_EQ(state.check_and_record(""), MessageSeen::Before);
}

// Only the main label counts: true stores the current monotonic time and false clears it. Other
// labels change nothing whatever flag they pass, and a later true from main moves the time on by
// the 3s advanced.
TEST(PushLive, OnlyTheMainPageSetsTheLiveTime) {
    fake::FakeApp app(test_config());
    PushState state;
    push_live(app, state, "call-1", true);
    EXPECT_EQ(state.live(), std::nullopt);

    push_live(app, state, "main", true);
    EXPECT_EQ(state.live(), app.fake_clock.monotonic());
    const auto first = app.fake_clock.monotonic();
    app.fake_clock.advance(3s);
    push_live(app, state, "view-1", false);
    EXPECT_EQ(state.live(), first);

    push_live(app, state, "main", true);
    EXPECT_EQ(state.live(), first + 3s);
    push_live(app, state, "main", false);
    EXPECT_EQ(state.live(), std::nullopt);
}

// Both commands answer the literal text null, whatever the label.
TEST(PushCommands, TokenAndTakeAnswerNullForEveryCaller) {
    PushState state;
    for (const char* label : {"main", "call-1"}) {
        EXPECT_EQ(push_token(state, label), "null") << label;
        EXPECT_EQ(push_take(state, label), "null") << label;
    }
}

// The server is unavailable and every show fails, yet all three toasts are closed by server ids 1
// to 3 in show order. The second call closes nothing more because the registry is already empty.
TEST(ExitWithdrawal, ClosesEveryHeldToastEvenWithTheServerGone) {
    fake::FakeApp app(test_config());
    ToastPresenter presenter;
    for (const char* id : {"chat.1", "n-2", "room:7.0"}) {
        ToastRequest r;
        r.id = id;
        ASSERT_TRUE(presenter.toast_show(app.notification_server, r).has_value());
    }
    app.notification_server.is_available = false;
    app.notification_server.fail_show = "The connection is closed (0x12)";

    withdraw_at_exit(app, presenter);
    EXPECT_EQ(app.notification_server.closed(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(presenter.registry().empty());
    withdraw_at_exit(app, presenter);
    EXPECT_EQ(app.notification_server.closed().size(), 3u);
}

}  // namespace
}  // namespace velmorin
