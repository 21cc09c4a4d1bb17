/*
 * Tests the command dispatcher end to end against a fake app. Each call goes through
 * Dispatcher::dispatch with a RecordingReply, the fake event loop is drained, and the test
 * compares the whole "ok:"/"err:" reply text with what is expected, along with the log the
 * recording bodies wrote. One table of cases drives two tests: the dispatcher test, and a check
 * that the app-free read_arguments fails on exactly the same calls with the same message. Other
 * tests pin the number of command names and the replies given when no body is wired. They also
 * check that notification commands are answered from a queued task, and that the runtime-config
 * command rereads the environment on every call. page_json_string's escaping is tested on its own.
 */
#include "commands.h"

#include "platform/fake/fake_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace velmorin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Payload = ArgReader::Payload;

// Builds the config whose name and version appear verbatim in the expected app_info replies, so a
// change here must be mirrored in those table strings.
Config test_config() {
    Config config;
    config.product_name = "Velmorin";
    config.version = "1.4.0-beta.2+7";
    return config;
}

// Bodies that write down each call, so a test sees which ran and with what.
CommandBodies recording_bodies(std::vector<std::string>& calls) {
    CommandBodies bodies;
    // Every body captures the vector by reference, so the vector must outlive any Dispatcher built
    // from these bodies; each test keeps both in the same scope.
    bodies.focus_window = [&calls](platform::App&, std::string_view label) {
        calls.push_back("focus_window " + std::string(label));
    };
    bodies.notify_show = [&calls](platform::App&, std::string_view label,
                                  NotifyShowArgs args) -> Result<void> {
        // Absent optionals print as "-" and the flag as 1 or 0, so a row can tell a missing tag or
        // message from an empty one: no tag and no message gives "tag=- ... message=-".
        calls.push_back("notify_show " + std::string(label) + " " + args.id + " " + args.title +
                        " " + args.body + " tag=" + args.tag.value_or("-") + " silent=" +
                        (args.silent ? "1" : "0") + " message=" + args.message.value_or("-"));
        // A title of "fail" is the only way to make this body return an error; the table uses it
        // to check that a body's error text reaches the page unchanged, as err:"not this page's".
        if (args.title == "fail") return make_error("not this page's");
        return ok();
    };
    bodies.notify_close = [&calls](platform::App&, std::string_view label, const std::string& id) {
        calls.push_back("notify_close " + std::string(label) + " " + id);
    };
    bodies.notify_clear = [&calls](platform::App&, std::string_view label,
                                   const std::optional<std::string>& tag) {
        // An absent tag and a JSON null tag both arrive as nullopt, which is why both table rows
        // expect "notify_clear main -".
        calls.push_back("notify_clear " + std::string(label) + " " + tag.value_or("-"));
    };
    bodies.notify_permission = [&calls](platform::App&, std::string_view label, bool request) {
        calls.push_back("notify_permission " + std::string(label) + " " +
                        (request ? "request" : "query"));
        // Always answers "granted", so any "denied" reply in the table comes from the dispatcher
        // itself and is recorded without a body call.
        return std::string("granted");
    };
    bodies.notify_badge = [&calls](platform::App&, std::string_view label,
                                   const std::optional<std::string>& title,
                                   std::optional<std::uint64_t> count) {
        // The count is printed in full decimal, so the row with 18446744073709551615 shows the
        // largest u64 arrived without narrowing.
        calls.push_back("notify_badge " + std::string(label) + " " + title.value_or("-") + " " +
                        (count ? std::to_string(*count) : "-"));
    };
    bodies.push_live = [&calls](platform::App&, std::string_view label, bool live) {
        // Unlike notify_permission, the table expects this body to run for non-main labels too,
        // e.g. "push_live call-1 0".
        calls.push_back("push_live " + std::string(label) + " " + (live ? "1" : "0"));
    };
    return bodies;
}

// Dispatches one call, runs the loop dry and returns "ok:<json>" or
// "err:<json>". Every call must settle its reply exactly once.
std::string call(fake::FakeApp& app, Dispatcher& dispatcher, std::string command, Payload payload,
                 std::string label = "main") {
    // The reply is held by shared pointer so that a task queued on the event loop can still settle
    // it after dispatch has returned.
    auto reply = std::make_shared<fake::RecordingReply>();
    dispatcher.dispatch(app,
                        platform::Invocation{std::move(command), std::move(payload),
                                             std::move(label), "http://127.0.0.1:5173"},
                        reply);
    // Draining must come before the reply is read: commands answered from a queued task settle
    // only while the loop runs, so reading earlier would see no outcome.
    app.event_loop.drain();
    // A count of 0 means some path dropped the reply, and 2 means it answered twice; either marks
    // the calling test as failed, while the helper still returns the outcome.
    EXPECT_EQ(reply->settle_count(), 1);
    return reply->outcome();
}

// One table row: command name, payload, calling window label, the whole expected reply text, and
// the expected log of body calls.
struct CallCase {
    const char* name;
    const char* command;
    // Rows give either a JSON text literal or a Bytes vector here, so the payload type accepts
    // both; a bytes payload never satisfies a command that needs keys.
    Payload payload;
    const char* label;
    const char* expected;
    // The body calls, joined by "; "; empty when no body may run.
    const char* bodies;
};

// The rows pin the order of checks. An argument error names the first argument that fails in
// reading order, e.g. titlebar_page with only a bad row reports the missing marker. Command lookup
// is exact and case-sensitive, and the unknown name is JSON-escaped in the message. A number's
// type follows how it is written, so marker 1.0 is rejected as floating point. A count above u64
// range is read as floating point and rejected.
const CallCase kCallCases[] = {
    // ping
    {"ping echoes the nonce", "ping", R"({"nonce":"abc"})", "main", R"(ok:"pong:abc")", ""},
    {"ping with an empty nonce", "ping", R"({"nonce":""})", "call-1", R"(ok:"pong:")", ""},
    {"ping with a number nonce", "ping", R"({"nonce":5})", "main",
     R"(err:"invalid args `nonce` for command `ping`: invalid type: integer `5`, expected a )"
     R"(string")",
     ""},
    {"ping without the nonce", "ping", "{}", "main",
     R"(err:"invalid args `nonce` for command `ping`: command ping missing required key nonce")",
     ""},
    {"ping with a bytes payload", "ping", Bytes{0x7b, 0x7d}, "main",
     R"(err:"invalid args `nonce` for command `ping`: command ping expected a value for key )"
     R"(nonce but the IPC call used a bytes payload")",
     ""},
    {"ping with an array for arguments", "ping", "[1]", "main",
     R"(err:"invalid args `nonce` for command `ping`: invalid type: sequence, expected a map")",
     ""},
    {"ping with null for arguments", "ping", "null", "main",
     R"(err:"invalid args `nonce` for command `ping`: invalid type: null, expected a map")", ""},
    {"ping with text that is not JSON", "ping", "{nonce:", "main",
     R"(err:"invalid args `nonce` for command `ping`: invalid type: text that is not JSON, )"
     R"(expected a map")",
     ""},

    // names
    {"a name differing only in case is not found", "Ping", R"({"nonce":"abc"})", "main",
     R"(err:"Command Ping not found")", ""},
    {"a name under a prefix is not found", "plugin:velmorin|ping", R"({"nonce":"a"})", "main",
     R"(err:"Command plugin:velmorin|ping not found")", ""},
    {"an empty name is not found", "", "{}", "main", R"(err:"Command  not found")", ""},
    {"a name with a quote is written as JSON", "a\"b", "{}", "main",
     R"(err:"Command a\"b not found")", ""},

    // status records do not look at the caller
    {"app_info from main", "app_info", "{}", "main",
     R"(ok:{"name":"Velmorin","version":"1.4.0-beta.2+7","mode":"server_readable",)"
     R"("shell":"fake-1","os":"linux","arch":"x86_64"})",
     ""},
    {"app_info from a call window", "app_info", "{}", "call-1",
     R"(ok:{"name":"Velmorin","version":"1.4.0-beta.2+7","mode":"server_readable",)"
     R"("shell":"fake-1","os":"linux","arch":"x86_64"})",
     ""},
    {"crypto_status from main", "crypto_status", "{}", "main",
     R"(ok:{"provisioned":false,"mode":"server_readable","note":"E2E lands in R2; private )"
     R"(keys will live host-side, never in the WebView."})",
     ""},
    {"crypto_status from a call window", "crypto_status", "{}", "call-1",
     R"(ok:{"provisioned":false,"mode":"server_readable","note":"E2E lands in R2; private )"
     R"(keys will live host-side, never in the WebView."})",
     ""},

    // titlebar_zones
    {"titlebar_zones with no zones", "titlebar_zones", R"({"zones":[]})", "main", "ok:null", ""},
    {"titlebar_zones with two zones", "titlebar_zones",
     R"({"zones":[[0,0,10.5,20,1],[1,2,3,4,5e1]]})", "main", "ok:null", ""},
    {"titlebar_zones with a zone of four numbers", "titlebar_zones", R"({"zones":[[0,0,10,20]]})",
     "main",
     R"(err:"invalid args `zones` for command `titlebar_zones`: invalid length 4, expected an )"
     R"(array of 5 numbers")",
     ""},
    {"titlebar_zones with a zone of six numbers", "titlebar_zones",
     R"({"zones":[[0,0,10,20,1,2]]})", "main",
     R"(err:"invalid args `zones` for command `titlebar_zones`: invalid length 6, expected an )"
     R"(array of 5 numbers")",
     ""},
    {"titlebar_zones with a string in a zone", "titlebar_zones", R"({"zones":[[0,0,"a",20,1]]})",
     "main",
     R"(err:"invalid args `zones` for command `titlebar_zones`: invalid type: string \"a\", )"
     R"(expected a number")",
     ""},
    {"titlebar_zones with a zone that is not an array", "titlebar_zones", R"({"zones":[7]})",
     "main",
     R"(err:"invalid args `zones` for command `titlebar_zones`: invalid type: integer `7`, )"
     R"(expected an array of 5 numbers")",
     ""},
    {"titlebar_zones with an object for the list", "titlebar_zones", R"({"zones":{}})", "main",
     R"(err:"invalid args `zones` for command `titlebar_zones`: invalid type: map, expected a )"
     R"(list of zones")",
     ""},
    {"titlebar_zones without zones", "titlebar_zones", "{}", "main",
     R"(err:"invalid args `zones` for command `titlebar_zones`: command titlebar_zones )"
     R"(missing required key zones")",
     ""},

    // titlebar_page: marker is a byte written as an integer
    {"titlebar_page with the largest marker", "titlebar_page", R"({"marker":255,"row":12.5})",
     "main", "ok:null", ""},
    {"titlebar_page with marker 0 and an integer row", "titlebar_page", R"({"marker":0,"row":-3})",
     "main", "ok:null", ""},
    {"titlebar_page with marker 256", "titlebar_page", R"({"marker":256,"row":1})", "main",
     R"(err:"invalid args `marker` for command `titlebar_page`: invalid value: integer `256`, )"
     R"(expected u8")",
     ""},
    {"titlebar_page with marker -1", "titlebar_page", R"({"marker":-1,"row":1})", "main",
     R"(err:"invalid args `marker` for command `titlebar_page`: invalid value: integer `-1`, )"
     R"(expected u8")",
     ""},
    {"titlebar_page with marker 1.5", "titlebar_page", R"({"marker":1.5,"row":1})", "main",
     R"(err:"invalid args `marker` for command `titlebar_page`: invalid type: floating point )"
     R"(`1.5`, expected u8")",
     ""},
    {"titlebar_page with marker written 1.0", "titlebar_page", R"({"marker":1.0,"row":1})", "main",
     R"(err:"invalid args `marker` for command `titlebar_page`: invalid type: floating point )"
     R"(`1.0`, expected u8")",
     ""},
    {"titlebar_page with marker written 1e2", "titlebar_page", R"({"marker":1e2,"row":1})", "main",
     R"(err:"invalid args `marker` for command `titlebar_page`: invalid type: floating point )"
     R"(`100.0`, expected u8")",
     ""},
    {"titlebar_page with a string marker", "titlebar_page", R"({"marker":"7","row":1})", "main",
     R"(err:"invalid args `marker` for command `titlebar_page`: invalid type: string \"7\", )"
     R"(expected u8")",
     ""},
    {"titlebar_page with a string row", "titlebar_page", R"({"marker":3,"row":"x"})", "main",
     R"(err:"invalid args `row` for command `titlebar_page`: invalid type: string \"x\", )"
     R"(expected a number")",
     ""},
    {"titlebar_page reports the marker before the row", "titlebar_page", R"({"row":"x"})", "main",
     R"(err:"invalid args `marker` for command `titlebar_page`: command titlebar_page missing )"
     R"(required key marker")",
     ""},

    // titlebar_room takes no arguments, so any payload does
    {"titlebar_room", "titlebar_room", "{}", "main", "ok:[0.0,0.0,0.0,false]", ""},
    {"titlebar_room ignores a payload that is not JSON", "titlebar_room", "<>", "view-2",
     "ok:[0.0,0.0,0.0,false]", ""},
    {"titlebar_room ignores a bytes payload", "titlebar_room", Bytes{1, 2, 3}, "main",
     "ok:[0.0,0.0,0.0,false]", ""},

    // download_reveal
    {"download_reveal with an id", "download_reveal", R"({"id":"../../etc"})", "main", "ok:null",
     ""},
    {"download_reveal with a null id", "download_reveal", R"({"id":null})", "main",
     R"(err:"invalid args `id` for command `download_reveal`: invalid type: null, expected a )"
     R"(string")",
     ""},

    // push
    {"push_token from main", "push_token", "{}", "main", "ok:null", ""},
    {"push_token from a call window", "push_token", "{}", "call-1", "ok:null", ""},
    {"push_take from main", "push_take", "{}", "main", "ok:null", ""},
    {"push_take from a view window", "push_take", "{}", "view-4", "ok:null", ""},
    {"push_live true", "push_live", R"({"live":true})", "main", "ok:null", "push_live main 1"},
    {"push_live from a call window reaches the body", "push_live", R"({"live":false})", "call-1",
     "ok:null", "push_live call-1 0"},
    {"push_live with null", "push_live", R"({"live":null})", "main",
     R"(err:"invalid args `live` for command `push_live`: invalid type: null, expected a )"
     R"(boolean")",
     ""},
    {"push_live with a number", "push_live", R"({"live":1})", "main",
     R"(err:"invalid args `live` for command `push_live`: invalid type: integer `1`, expected )"
     R"(a boolean")",
     ""},

    // focus_window: the body decides by the label
    {"focus_window from main", "focus_window", "{}", "main", "ok:null", "focus_window main"},
    {"focus_window from a call window", "focus_window", "null", "call-7", "ok:null",
     "focus_window call-7"},

    // notify_close and notify_clear
    {"notify_close", "notify_close", R"({"id":"n-1"})", "main", "ok:null", "notify_close main n-1"},
    {"notify_close without id", "notify_close", R"({"tag":"x"})", "main",
     R"(err:"invalid args `id` for command `notify_close`: command notify_close missing )"
     R"(required key id")",
     ""},
    {"notify_clear with a tag", "notify_clear", R"({"tag":"chat:1"})", "main", "ok:null",
     "notify_clear main chat:1"},
    {"notify_clear with a null tag", "notify_clear", R"({"tag":null})", "main", "ok:null",
     "notify_clear main -"},
    {"notify_clear without a tag", "notify_clear", "{}", "main", "ok:null", "notify_clear main -"},
    {"notify_clear with a number tag", "notify_clear", R"({"tag":3})", "main",
     R"(err:"invalid args `tag` for command `notify_clear`: invalid type: integer `3`, )"
     R"(expected a string or null")",
     ""},

    // notify_badge: count is an unsigned 64-bit integer
    {"notify_badge with a title", "notify_badge", R"({"title":"(3) Chat"})", "main", "ok:null",
     "notify_badge main (3) Chat -"},
    {"notify_badge with the largest count", "notify_badge",
     R"({"title":null,"count":18446744073709551615})", "main", "ok:null",
     "notify_badge main - 18446744073709551615"},
    {"notify_badge with a count past 64 bits", "notify_badge", R"({"count":18446744073709551616})",
     "main",
     R"(err:"invalid args `count` for command `notify_badge`: invalid type: floating point )"
     R"(`1.8446744073709552e+19`, expected u64 or null")",
     ""},
    {"notify_badge with a negative count", "notify_badge", R"({"count":-1})", "main",
     R"(err:"invalid args `count` for command `notify_badge`: invalid value: integer `-1`, )"
     R"(expected u64")",
     ""},
    {"notify_badge with a fractional count", "notify_badge", R"({"count":2.5})", "main",
     R"(err:"invalid args `count` for command `notify_badge`: invalid type: floating point )"
     R"(`2.5`, expected u64 or null")",
     ""},
    {"notify_badge reports the title before the count", "notify_badge",
     R"({"title":false,"count":-1})", "main",
     R"(err:"invalid args `title` for command `notify_badge`: invalid type: boolean `false`, )"
     R"(expected a string or null")",
     ""},

    // notify_show: read on the worker, every argument in order
    {"notify_show with every argument", "notify_show",
     R"({"id":"a.1","title":"T","body":"B","tag":"chat:1","silent":true,"message":"42"})", "main",
     "ok:null", "notify_show main a.1 T B tag=chat:1 silent=1 message=42"},
    {"notify_show with the optional arguments absent", "notify_show",
     R"({"id":"a","title":"T","body":"","silent":false})", "main", "ok:null",
     "notify_show main a T  tag=- silent=0 message=-"},
    {"notify_show with a failing body", "notify_show",
     R"({"id":"a","title":"fail","body":"B","silent":false})", "call-1", R"(err:"not this page's")",
     "notify_show call-1 a fail B tag=- silent=0 message=-"},
    {"notify_show reports the id before the title", "notify_show", R"({"id":5,"title":7})", "main",
     R"(err:"invalid args `id` for command `notify_show`: invalid type: integer `5`, expected )"
     R"(a string")",
     ""},
    {"notify_show reports silent after the strings", "notify_show",
     R"({"id":"a","title":"T","body":"B","silent":"yes","message":1})", "main",
     R"(err:"invalid args `silent` for command `notify_show`: invalid type: string \"yes\", )"
     R"(expected a boolean")",
     ""},
    {"notify_show with a bytes payload", "notify_show", Bytes{}, "main",
     R"(err:"invalid args `id` for command `notify_show`: command notify_show expected a )"
     R"(value for key id but the IPC call used a bytes payload")",
     ""},

    // notify_permission
    {"notify_permission from main", "notify_permission", R"({"request":true})", "main",
     R"(ok:"granted")", "notify_permission main request"},
    {"notify_permission from a call window", "notify_permission", R"({"request":false})", "call-1",
     R"(ok:"denied")", ""},
    {"notify_permission from a label only starting with main", "notify_permission",
     R"({"request":false})", "main2", R"(ok:"denied")", ""},
    {"notify_permission without request", "notify_permission", "{}", "main",
     R"(err:"invalid args `request` for command `notify_permission`: command )"
     R"(notify_permission missing required key request")",
     ""},
};

// Joins with "; " and no trailing separator, so an empty list gives "", matching the rows in which
// no body may run, and a single call gives that call alone.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += "; ";
        text += item;
    }
    return text;
}

TEST(PageJsonString, EscapesWhatJsonMustAndReplacesBytesThatAreNotUtf8) {
    const struct {
        const char* name;
        std::string text;
        std::string written;
    } cases[] = {
        {"plain", "pong:1", "\"pong:1\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control characters", std::string("a\nb\x01", 4), "\"a\\nb\\u0001\""},
        {"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"UTF-8 kept as is", "Звонок — Velmorin", "\"Звонок — Velmorin\""},
        {"lone byte", "a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"cut sequence at the end", "a\xd0", "\"a\xef\xbf\xbd\""},
    };
    // The name streamed after the check labels a failure, since this loop has no SCOPED_TRACE.
    for (const auto& c : cases) EXPECT_EQ(page_json_string(c.text), c.written) << c.name;
}

// Each row gets a fresh FakeApp, Dispatcher and call log, so the journal or recorded calls of one
// row cannot leak into the next.
TEST(Dispatcher, AnswersEachCallWithTheWholeReplyText) {
    for (const auto& c : kCallCases) {
        SCOPED_TRACE(c.name);
        fake::FakeApp app(test_config());
        std::vector<std::string> calls;
        Dispatcher dispatcher(recording_bodies(calls));
        // The whole reply text is compared, so both the outcome kind and the exact JSON, including
        // number forms such as 0.0, are pinned.
        EXPECT_EQ(call(app, dispatcher, c.command, c.payload, c.label), c.expected);
        EXPECT_EQ(joined(calls), c.bodies);
        // No command of the table touches a window, a file or another program itself.
        EXPECT_EQ(joined(app.journal.entries()), "");
    }
}

TEST(Dispatcher, ReadsArgumentsWithoutAnAppExactlyAsItDispatches) {
    // The pure reader and the dispatcher must agree, or the fuzzed reader is not the real one.
    for (const auto& c : kCallCases) {
        SCOPED_TRACE(c.name);
        // read_arguments takes no app and no label, so label-based outcomes such as denied
        // permission are beyond it; only the presence and text of argument errors are compared.
        const auto read = read_arguments(c.command, c.payload);
        const std::string expected = c.expected;
        // A row counts as an argument error exactly when its reply starts with this prefix.
        // Unknown names, body failures and denials are not argument errors, so the reader must
        // return a value for them.
        const bool argument_error = expected.starts_with("err:\"invalid args ");
        EXPECT_EQ(read.has_value(), !argument_error);
        if (!read.has_value()) {
            fake::FakeApp app(test_config());
            // Empty bodies are enough here because an argument error is answered before any body
            // could run.
            Dispatcher dispatcher(CommandBodies{});
            // The dispatcher's error is the reader's message written as a JSON string by
            // nlohmann's dump, so the escaping on both sides must match.
            EXPECT_EQ(call(app, dispatcher, c.command, c.payload, c.label),
                      "err:" + nlohmann::json(read.error().message).dump());
        }
    }
}

TEST(Dispatcher, KnowsEverySeventeenCommandByItsName) {
    // The count is asserted first so that adding or removing a command forces this test and the
    // table to be revisited.
    ASSERT_EQ(command_names().size(), 17u);
    fake::FakeApp app(test_config());
    // One app and one dispatcher serve every name; nothing here depends on state left by an
    // earlier call.
    Dispatcher dispatcher(CommandBodies{});
    for (const auto name : command_names()) {
        SCOPED_TRACE(name);
        // An empty object is not valid for every command, but any reply other than "not found",
        // argument errors included, shows that the name is registered.
        const auto outcome = call(app, dispatcher, std::string(name), "{}");
        EXPECT_EQ(outcome.find("not found"), std::string::npos) << outcome;
    }
}

// With no bodies wired, the dispatcher answers on its own: notify_show fails with a fixed message,
// permission reads as "denied" and the rest succeed with null. The page still gets exactly one
// reply.
TEST(Dispatcher, AnswersForTheOwnerWhenNoBodyIsWired) {
    const struct {
        const char* command;
        const char* payload;
        const char* expected;
    } cases[] = {
        {"notify_show", R"({"id":"a","title":"T","body":"B","silent":false})",
         R"(err:"notifications are not available")"},
        {"notify_permission", R"({"request":true})", R"(ok:"denied")"},
        {"notify_close", R"({"id":"a"})", "ok:null"},
        {"notify_clear", "{}", "ok:null"},
        {"notify_badge", R"({"count":3})", "ok:null"},
        {"push_live", R"({"live":true})", "ok:null"},
        {"focus_window", "{}", "ok:null"},
    };
    fake::FakeApp app(test_config());
    Dispatcher dispatcher(CommandBodies{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(app, dispatcher, c.command, c.payload), c.expected);
    }
}

TEST(Dispatcher, LeavesNotificationCallsToTheWorkerPool) {
    for (const char* command : {"notify_show", "notify_permission"}) {
        SCOPED_TRACE(command);
        fake::FakeApp app(test_config());
        std::vector<std::string> calls;
        Dispatcher dispatcher(recording_bodies(calls));
        auto reply = std::make_shared<fake::RecordingReply>();
        // A malformed call too is answered from the worker, not before dispatch returns.
        dispatcher.dispatch(app, platform::Invocation{command, std::string("{}"), "main", ""},
                            reply);
        // Not settled yet: both commands queue exactly one task instead of reading the payload
        // before dispatch returns.
        EXPECT_FALSE(reply->settled());
        EXPECT_EQ(app.event_loop.pending(), 1u);
        app.event_loop.drain();
        EXPECT_EQ(reply->settle_count(), 1);
        // The empty object lacks required keys for both commands, so the queued task ends in an
        // argument error and never reaches a body.
        EXPECT_TRUE(reply->outcome().starts_with("err:\"invalid args "));
        EXPECT_TRUE(calls.empty());
    }
}

// Sets or clears environment variables for one test and puts them back after.
class EnvGuard {
public:
    // Saves each variable's current value, or nullopt when it is unset, at the same index as its
    // name.
    explicit EnvGuard(std::vector<std::string> names) : m_names(std::move(names)) {
        for (const auto& name : m_names) {
            const char* value = std::getenv(name.c_str());
            m_saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // Restores every saved value in order; a variable that was unset is unset again rather than
    // left empty.
    ~EnvGuard() {
        for (std::size_t i = 0; i < m_names.size(); ++i) set(m_names[i], m_saved[i]);
    }
    // nullopt unsets the variable, and any value, even an empty one, overwrites it; that is how
    // the "empty backend" case differs from "both unset".
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    // m_names and m_saved are parallel: m_saved[i] is the value m_names[i] had when the guard was
    // built.
    std::vector<std::string> m_names;
    std::vector<std::optional<std::string>> m_saved;
};

// An empty value reads as null, just as an unset one does. A value that is not valid UTF-8 also
// gives null instead of a replaced string, unlike page_json_string. Quotes and valid non-ASCII
// text are kept and escaped as JSON.
TEST(Dispatcher, ReportsTheRuntimeVariablesAtEveryCall) {
    const struct {
        const char* name;
        std::optional<std::string> backend;
        std::optional<std::string> ws;
        const char* expected;
    } cases[] = {
        {"both unset", std::nullopt, std::nullopt, R"({"backend":null,"ws":null})"},
        {"empty backend", "", std::nullopt, R"({"backend":null,"ws":null})"},
        {"only ws", std::nullopt, "wss://chat.example/ws",
         R"({"backend":null,"ws":"wss://chat.example/ws"})"},
        {"both set", "https://api.example/", "ws://127.0.0.1:9000",
         R"({"backend":"https://api.example/","ws":"ws://127.0.0.1:9000"})"},
        {"text with quotes and non-ASCII", "a\"b\xc3\xa9", std::nullopt,
         "{\"backend\":\"a\\\"b\xc3\xa9\",\"ws\":null}"},
        {"bytes that are not UTF-8", "\xff\xfe", "ok\xed\xa0\x80", R"({"backend":null,"ws":null})"},
    };
    // The guard is built before any case changes the variables, so the values from before the test
    // come back when it ends.
    EnvGuard guard({"QUENNET_BACKEND", "QUENNET_WS"});
    fake::FakeApp app(test_config());
    Dispatcher dispatcher(CommandBodies{});
    // One dispatcher for all cases: a cached answer would show up here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set or cleared before every call, so no case inherits a value from
        // the one before it.
        EnvGuard::set("QUENNET_BACKEND", c.backend);
        EnvGuard::set("QUENNET_WS", c.ws);
        // The call comes from a non-main label, showing that any window may read this
        // configuration.
        EXPECT_EQ(call(app, dispatcher, "desktop_runtime_config", "{}", "call-3"),
                  std::string("ok:") + c.expected);
    }
}

}  // namespace
}  // namespace velmorin
