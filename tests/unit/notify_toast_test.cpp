/*
 * Unit tests for the toast layer, in two groups. The first covers the helpers that pick the toast
 * template, replace control characters, cut ids to 64-character keys and escape body markup. The
 * second drives a ToastPresenter against a fake notification server that records every show and
 * close. The fixture owns one journal, server and presenter, and show() returns the id the fake
 * server gave each toast, which later checks match against the server's closed list. After each
 * scenario the presenter's registry is read back in order: it holds at most 100 entries, and a
 * repeated id moves to the end instead of being added again.
 */
#include "notify_toast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_app.h"
#include "words.h"

namespace velmorin {
namespace {

using Ids = std::vector<std::uint32_t>;

// Title and body are fixed so that tests vary only the id and the tag; with no tag, the group key
// falls back to the key cut from the id.
ToastRequest request(std::string id, std::optional<std::string> tag = std::nullopt) {
    ToastRequest r;
    r.id = std::move(id);
    r.title = "Anna";
    r.body = "hello";
    r.tag = std::move(tag);
    return r;
}

class ToastPresenterTest : public ::testing::Test {
protected:
    // Shows the toast and answers the server id it got.
    std::uint32_t show(ToastRequest r) {
        // A failure is reported with the request id, and the returned id is read from the last
        // entry the fake server recorded, so this relies on the show having just added one.
        EXPECT_TRUE(presenter.toast_show(server, r).has_value()) << r.id;
        return server.shown().back().id;
    }
    // Keeps registry order, so comparisons check which toasts are held and in what order.
    std::vector<std::string> registry_ids() const {
        std::vector<std::string> out;
        for (const auto& entry : presenter.registry()) out.push_back(entry.id);
        return out;
    }

    // Declared before server, which is built from it; members are constructed in declaration
    // order, so moving it below server would hand the server an object not yet constructed.
    fake::Journal journal;
    fake::FakeNotificationServer server{journal};
    ToastPresenter presenter;
};

// The size checks pin each text byte for byte; the silent one is 22 bytes longer, exactly the
// length of the audio element it adds.
TEST(ToastTemplates, AreTheExactTexts) {
    EXPECT_EQ(kToastTemplate,
              "<toast><visual><binding template=\"ToastGeneric\"><text/><text/></binding>"
              "</visual></toast>");
    EXPECT_EQ(kToastTemplate.size(), 89u);
    EXPECT_EQ(kSilentToastTemplate,
              "<toast><visual><binding template=\"ToastGeneric\"><text/><text/></binding>"
              "</visual><audio silent=\"true\"/></toast>");
    EXPECT_EQ(kSilentToastTemplate.size(), 111u);
    EXPECT_EQ(toast_template(Silence::Sound), kToastTemplate);
    EXPECT_EQ(toast_template(Silence::Silent), kSilentToastTemplate);
}

// Each control character becomes one space, including two-byte UTF-8 ones, so a CR LF pair turns
// into a space and a line feed. The U+0000 case uses the length constructor because a string
// literal would end at the NUL.
TEST(CleanToastText, ReplacesControlCharactersButKeepsLineFeeds) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"a tab", "a\tb", "a b"},
        {"a carriage return before a line feed", "a\r\nb", "a \nb"},
        {"U+0085 (two bytes)", "a\xc2\x85z", "a z"},
        {"U+0000", std::string("a\0b", 3), "a b"},
        {"U+001F", "a\x1f", "a "},
        {"U+007F", "a\x7f", "a "},
        {"U+0080 and U+009F", "\xc2\x80\xc2\x9f", "  "},
        {"U+00A0 stays", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"U+00E9 stays", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"a line feed stays", "a\nb", "a\nb"},
        {"markup characters stay", "<b>&amp;</b>", "<b>&amp;</b>"},
        {"U+2028 stays", "a\xe2\x80\xa8z", "a\xe2\x80\xa8z"},
    };
    // The case name goes into the failure message, since every case runs in one test.
    for (const auto& c : cases) EXPECT_EQ(clean_toast_text(c.text), c.expected) << c.name;
}

// id100 has 2 + 34 + 64 = 100 characters, so its key is exactly the last 64 z's; ids of 64
// characters or fewer are left whole. A given tag wins over the id for the group key and is cut
// the same way: 70 t's become 64.
TEST(ToastKeys, KeepTheLastSixtyFourCharacters) {
    const std::string id100 = "n-" + std::string(34, 'a') + std::string(64, 'z');
    EXPECT_EQ(toast_key(id100), std::string(64, 'z'));
    EXPECT_EQ(toast_key("chat.1"), "chat.1");
    EXPECT_EQ(toast_key(std::string(64, 'q')), std::string(64, 'q'));
    EXPECT_EQ(toast_group_key(id100, std::nullopt), std::string(64, 'z'));
    EXPECT_EQ(toast_group_key(id100, std::string("room:7")), "room:7");
    EXPECT_EQ(toast_group_key("room:7.1", std::string(70, 't')), std::string(64, 't'));
}

// Tab and CR in the title become spaces while the body keeps its line feed. With no tag, both the
// tag and the group are the 64-character key. A new id gets replaces_id 0, and the registry keeps
// the full id beside its key and server id 1.
TEST_F(ToastPresenterTest, ShowsCleanedTextsWithTheKeysAndTemplate) {
    ToastRequest r = request("n-" + std::string(34, 'a') + std::string(64, 'z'));
    r.title = "A\tB\rC";
    r.body = "line\nnext\xc2\x85";
    r.silence = Silence::Silent;
    show(r);
    const auto n = server.shown().back().notification;
    EXPECT_EQ(n.summary, "A B C");
    EXPECT_EQ(n.body, "line\nnext ");
    EXPECT_TRUE(n.silent);
    EXPECT_EQ(n.replaces_id, 0u);
    EXPECT_EQ(n.tag, std::string(64, 'z'));
    EXPECT_EQ(n.group, std::string(64, 'z'));
    EXPECT_EQ(n.toast_template, kSilentToastTemplate);
    EXPECT_EQ(presenter.registry(), (std::vector<ShownToast>{{r.id, std::string(64, 'z'), 1}}));
}

// The 101st show drops n-0 from the registry without closing it on the server. Closing n-0 later
// then finds no entry and sends nothing.
TEST_F(ToastPresenterTest, TheHundredAndFirstToastLetsTheOldestGoWithoutClosingIt) {
    for (int i = 0; i < 101; ++i) show(request("n-" + std::to_string(i)));
    const auto ids = registry_ids();
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), "n-1");
    EXPECT_EQ(ids.back(), "n-100");
    EXPECT_TRUE(server.closed().empty());

    presenter.toast_close(server, "n-0");
    EXPECT_TRUE(server.closed().empty());
    EXPECT_EQ(presenter.registry().size(), 100u);
}

// The third show passes the first toast's server id as replaces_id and moves chat.1 behind n-2.
// The close then uses that same server id.
TEST_F(ToastPresenterTest, ARepeatedIdReplacesTheShownOne) {
    const auto first = show(request("chat.1", "chat"));
    show(request("n-2"));
    show(request("chat.1", "chat"));
    EXPECT_EQ(server.shown().back().notification.replaces_id, first);
    EXPECT_EQ(registry_ids(), (std::vector<std::string>{"n-2", "chat.1"}));

    presenter.toast_close(server, "chat.1");
    EXPECT_EQ(server.closed(), Ids{first});
    EXPECT_EQ(registry_ids(), (std::vector<std::string>{"n-2"}));
}

// Re-showing n-50 with 100 entries held only moves it to the end: n-0 stays first and nothing is
// evicted.
TEST_F(ToastPresenterTest, AReplacementAtTheLimitEvictsNothing) {
    for (int i = 0; i < 100; ++i) show(request("n-" + std::to_string(i)));
    show(request("n-50"));
    const auto ids = registry_ids();
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), "n-0");
    EXPECT_EQ(ids.back(), "n-50");
}

// Each case uses its own server and presenter so closes do not carry over. A member is the tag
// itself or the tag followed by a full stop, so chatter.1, chat-x and room:70.1 survive. Toasts
// close in show order.
TEST_F(ToastPresenterTest, ClearingAThreadClosesItsMembersOnly) {
    const struct {
        const char* name;
        std::string tag;
        std::vector<std::string> closed;
    } cases[] = {
        {"chat", "chat", {"chat", "chat.3"}},
        {"room:7", "room:7", {"room:7", "room:7.0", "room:7.12"}},
        {"a tag nobody has", "other", {}},
    };
    for (const auto& c : cases) {
        fake::Journal j;
        fake::FakeNotificationServer s{j};
        ToastPresenter p;
        // Turns the server ids in the closed list back into request ids.
        std::map<std::uint32_t, std::string> by_server_id;
        for (const char* id : {"chat", "chat.3", "chatter.1", "chat-x", "room:7", "room:7.0",
                               "room:7.12", "room:70.1"}) {
            ASSERT_TRUE(p.toast_show(s, request(id)).has_value());
            by_server_id[s.shown().back().id] = id;
        }
        p.toast_clear(s, c.tag);
        std::vector<std::string> closed;
        for (auto id : s.closed()) closed.push_back(by_server_id[id]);
        EXPECT_EQ(closed, c.closed) << c.name;
        // Eight toasts are shown per case; for example, clearing room:7 closes three and leaves
        // five.
        EXPECT_EQ(p.registry().size(), 8 - c.closed.size()) << c.name;
    }
}

// n-kz1-0 does not start with the tag, yet it is closed because it was shown with that tag. The
// untagged toast stays.
TEST_F(ToastPresenterTest, ClearingATagAlsoClosesItsGroupOutsideTheThread) {
    // A tag so long that the page gave its notification a fallback id.
    const std::string tag(99, 't');
    const auto grouped = show(request("n-kz1-0", tag));
    show(request("n-kz1-1"));
    presenter.toast_clear(server, tag);
    EXPECT_EQ(server.closed(), Ids{grouped});
    EXPECT_EQ(registry_ids(), (std::vector<std::string>{"n-kz1-1"}));
}

// With no tag every held toast is closed, in registry order, and the registry empties.
TEST_F(ToastPresenterTest, ClearingEverythingClosesEveryHeldToast) {
    const auto a = show(request("a.1", "a"));
    const auto b = show(request("n-2"));
    presenter.toast_clear(server, std::nullopt);
    EXPECT_EQ(server.closed(), (Ids{a, b}));
    EXPECT_TRUE(presenter.registry().empty());
}

// The second show of n-1 fails: the registry still holds n-1 once, and the server's message comes
// back unchanged.
TEST_F(ToastPresenterTest, AFailedShowRecordsNothingAndPassesTheErrorOn) {
    show(request("n-1"));
    server.fail_show = "Timeout was reached (0x18)";
    auto failed = presenter.toast_show(server, request("n-1"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "Timeout was reached (0x18)");
    EXPECT_EQ(registry_ids(), (std::vector<std::string>{"n-1"}));
}

// Availability is read on each call: granted, then denied, then granted again.
TEST_F(ToastPresenterTest, PermissionFollowsTheServer) {
    EXPECT_EQ(presenter.toast_permission(server), "granted");
    server.is_available = false;
    EXPECT_EQ(presenter.toast_permission(server), "denied");
    server.is_available = true;
    EXPECT_EQ(presenter.toast_permission(server), "granted");
}

// The click is queued on the loop and reaches the sink only at drain. The id has 100 characters,
// so its key is cut, yet the sink gets the full id through the presenter's map from server id to
// id. An unknown server id gives no id.
TEST_F(ToastPresenterTest, ClicksReachTheSinkOnTheLoopWithTheFullId) {
    fake::FakeEventLoop loop;
    std::vector<std::string> clicks;
    presenter.connect_clicks(server, loop, [&](const std::string& id, const std::string& token) {
        clicks.push_back(id + " " + token);
    });
    const std::string id = "n-" + std::string(98, 'c');
    const auto server_id = show(request(id));
    server.on_click(server_id, "tok");
    EXPECT_TRUE(clicks.empty());
    loop.drain();
    EXPECT_EQ(clicks, (std::vector<std::string>{id + " tok"}));
    EXPECT_EQ(presenter.id_for(server_id), id);
    EXPECT_EQ(presenter.id_for(server_id + 1), std::nullopt);
}

// Only <, > and & are replaced; quotes, apostrophes, line feeds and multi-byte text pass through.
// Existing entities are escaped again, so &amp; becomes &amp;amp;.
TEST(EscapeBodyMarkup, EscapesOnlyTheMarkupCharacters) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"a link", "<a href=\"x\">y</a>", "&lt;a href=\"x\"&gt;y&lt;/a&gt;"},
        {"an entity", "&amp; &#60;", "&amp;amp; &amp;#60;"},
        {"plain text", "hello 'world'\n", "hello 'world'\n"},
        {"multi-byte text", "\xd0\x9f\xd1\x80\xd0\xb8 <3", "\xd0\x9f\xd1\x80\xd0\xb8 &lt;3"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_body_markup(c.text), c.expected) << c.name;
}

// One notification is reused, with only silent changed between cases.
TEST(FreedesktopNotify, MapsANotificationToTheNotifyCall) {
    platform::DesktopNotification n;
    n.summary = "<Anna>";
    n.body = "1 < 2 & 3";
    n.replaces_id = 7;
    const struct {
        const char* name;
        bool silent;
        BodyMarkup markup;
        std::string body;
    } cases[] = {
        {"a server without body markup", false, BodyMarkup::Plain, "1 < 2 & 3"},
        {"a server with body markup", false, BodyMarkup::Markup, "1 &lt; 2 &amp; 3"},
        {"a silent notification", true, BodyMarkup::Plain, "1 < 2 & 3"},
    };
    for (const auto& c : cases) {
        n.silent = c.silent;
        // The body is escaped only when the server is said to support markup; silence has no
        // effect on the body.
        const auto call = freedesktop_notify(n, "Velmorin", "com.velmorin.desktop", c.markup);
        EXPECT_EQ(call.app_name, "Velmorin") << c.name;
        EXPECT_EQ(call.replaces_id, 7u) << c.name;
        EXPECT_EQ(call.app_icon, "") << c.name;
        // The summary is never read as markup, so it is never escaped.
        EXPECT_EQ(call.summary, "<Anna>") << c.name;
        EXPECT_EQ(call.body, c.body) << c.name;
        // The button label comes from the word table, in the process language.
        const std::string open_label = fill(word("tray.open"), {{"{name}", "Velmorin"}});
        EXPECT_EQ(call.actions, (std::vector<std::string>{"default", open_label})) << c.name;
        EXPECT_EQ(call.desktop_entry, "com.velmorin.desktop") << c.name;
        EXPECT_EQ(call.suppress_sound, c.silent) << c.name;
        // The urgency and timeout are the same for every case; in the freedesktop notification
        // spec these are normal urgency and the server's own timeout.
        EXPECT_EQ(call.urgency, 1) << c.name;
        EXPECT_EQ(call.expire_timeout, -1) << c.name;
    }
}

}  // namespace
}  // namespace velmorin
