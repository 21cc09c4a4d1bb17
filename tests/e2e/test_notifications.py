"""Page notifications on the desktop's notification server: what reaches the
server, the way back from a click, withdrawal, the limits, and the real dunst."""

import json
import os
import re
import signal
from pathlib import Path

import pytest

import harness
from harness import JsError, open_call, wait_until

MARKUP = ["body", "actions", "body-markup"]
PLAIN = ["body", "actions"]

PERMISSION = "return await Notification.requestPermission();"
VISIBILITY = "return document.visibilityState;"


def identifier():
    """The application identifier the binary was built with: the development
    default unless the build tree says otherwise."""
    values = Path(harness.find_binary()).resolve().parent / "generated" / "build_values.h"
    try:
        found = re.search(r'identifier\[\] = "([^"]+)"', values.read_text())
    except OSError:
        found = None
    return found.group(1) if found else "com.velmorin.desktop"


def make(key, title, options=None):
    """Page code: a notification under `key`; answers its id and its first
    event, "show" or "error"."""
    return (f"return await __e2eNotify.make({json.dumps(key)}, {json.dumps(title)}, "
            f"{json.dumps(options or {})});")


def open_notify_page(shell):
    """The main window on the notifications page, with the permission granted."""
    shell.main.navigate("/notify.html")
    page = shell.wait_page("notify")
    assert page.run(PERMISSION) == "granted"
    return page


def clicks(run):
    return run.session.state.find_reports(lambda r: r.get("type") == "notify-click")


def wait_click(run, key):
    return run.session.state.wait_report(
        lambda r: r.get("type") == "notify-click" and r.get("key") == key, 10,
        f"the page's onclick of {key!r} to report")


def show_args(notification_id, title, tag=None, message=None):
    """notify_show's arguments as the page script sends them."""
    return {"id": notification_id, "title": title, "body": "", "tag": tag, "silent": False,
            "message": message}


@pytest.mark.parametrize("notify_server, body", [
    pytest.param(MARKUP, "Hi &lt;b&gt;there&lt;/b&gt; &amp; co", id="server-reads-markup"),
    pytest.param(PLAIN, "Hi <b>there</b> & co", id="server-reads-plain-text"),
], indirect=["notify_server"])
def test_page_notification_reaches_the_server_once_per_message(run, notify_server, body):
    shell = run.launch()
    page = open_notify_page(shell)

    shown = page.run(make("anna", "Anna", {"body": "Hi <b>there</b> & co", "tag": "room:1",
                                           "data": {"message": "1001"}}))
    assert shown == {"id": "room:1.0", "event": "show"}
    anna = notify_server.notify_for("Anna")
    assert anna["app_name"] == "Velmorin"
    assert anna["body"] == body
    assert anna["replaces_id"] == 0
    assert anna["hints"]["desktop-entry"] == identifier()
    assert anna["hint_signatures"]["desktop-entry"] == "s"
    assert "suppress-sound" not in anna["hints"]
    assert "default" in anna["actions"][0::2], f"no default action in {anna['actions']}"
    assert anna["sender"] != "", "Notify came from nowhere"

    quiet = page.run(make("boris", "Boris", {"body": "psst", "tag": "room:2", "silent": True}))
    assert quiet == {"id": "room:2.1", "event": "show"}
    boris = notify_server.notify_for("Boris")
    assert boris["hints"]["suppress-sound"] is True
    assert boris["hint_signatures"]["suppress-sound"] == "b"

    # The same message under another conversation: the page hears "show", the
    # desktop hears nothing. The call resolves only after the server's answer,
    # so a Notify would already be on record.
    again = page.run(make("again", "Anna again", {"body": "Hi", "tag": "room:9",
                                                  "data": {"message": "1001"}}))
    assert again == {"id": "room:9.2", "event": "show"}
    assert [r["summary"] for r in notify_server.notifies()] == ["Anna", "Boris"]


def test_click_runs_the_page_onclick_and_shows_the_hidden_main_window(run, notify_server, x):
    shell = run.launch()
    page = open_notify_page(shell)
    assert page.run(make("anna", "Anna", {"body": "Hi", "tag": "room:1"}))["event"] == "show"
    server_id = notify_server.notify_for("Anna")["id"]

    x.close(shell.main_window)
    wait_until(lambda: x.map_state(shell.main_window) == "IsUnMapped", 5,
               "the main window to hide after the user closed it")
    notify_server.click(server_id)
    report = wait_click(run, "anna")
    assert (report["id"], report["same"], report["event"]) == ("room:1.0", True, "click")
    wait_until(lambda: x.is_mapped(shell.main_window), 5,
               lambda: f"the main window to show after the click ({x.top_level_titles()})")
    wait_until(lambda: page.run(VISIBILITY) == "visible", 5, "the page to be visible again")
    assert page.run("return __e2eNotify.events('anna');") == ["show", "click"]

    # A new document has forgotten the notification: the click still brings
    # the window back, and no page handler runs. This server sends no
    # activation token, so the shell cannot lean on one to raise the window.
    page.navigate("/notify.html")
    fresh = shell.wait_page("notify")
    x.close(shell.main_window)
    wait_until(lambda: x.map_state(shell.main_window) == "IsUnMapped", 5,
               "the main window to hide again")
    wait_until(lambda: fresh.run(VISIBILITY) == "hidden", 5, "the page to be hidden")
    notify_server.invoke(server_id, "default", "")
    wait_until(lambda: x.is_mapped(shell.main_window), 5,
               "the main window to show after a click the page has forgotten")
    wait_until(lambda: fresh.run(VISIBILITY) == "visible", 5, "the page to be visible again")
    assert len(clicks(run)) == 1, f"a forgotten notification reached a page: {clicks(run)}"


def test_close_tag_withdraws_its_thread_and_clear_the_rest(run, notify_server):
    shell = run.launch()
    page = open_notify_page(shell)
    for key, tag in (("r1a", "room:1"), ("r1b", "room:1"), ("r2a", "room:2"), ("r10", "room:10")):
        assert page.run(make(key, key, {"tag": tag}))["event"] == "show"
    ids = {r["summary"]: r["id"] for r in notify_server.notifies()}

    # notify_clear is answered on the main thread, which has queued its
    # CloseNotification calls by then; the barrier's Notify goes out after them.
    page.run("window.__velmorinNotify.closeTag('room:1'); "
             "await window.__velmorin.invoke('ping', {nonce: 'x'}); return true;")
    assert page.run(make("barrier", "barrier", {"tag": "room:3"}))["event"] == "show"
    ids["barrier"] = notify_server.notify_for("barrier")["id"]
    assert sorted(notify_server.closed_ids()) == sorted([ids["r1a"], ids["r1b"]])

    page.run("window.__velmorinNotify.clear(); return true;")
    notify_server.wait_for(lambda records: len([r for r in records
                                                if r["method"] == "CloseNotification"]) >= 5,
                           "CloseNotification for the rest after clear()")
    closed = notify_server.closed_ids()
    assert sorted(closed[2:]) == sorted([ids["r2a"], ids["r10"], ids["barrier"]])
    assert len(closed) == len(set(closed)) == 5
    assert notify_server.live() == []


@pytest.mark.parametrize("route", ["page-notifications", "bridge"])
def test_burst_of_30_lets_20_through_within_10_seconds(run, notify_server, route):
    shell = run.launch()
    page = open_notify_page(shell)
    if route == "page-notifications":
        burst = page.run("""
            const started = performance.now();
            const made = [];
            for (let i = 0; i < 30; i++) {
              made.push(__e2eNotify.make("burst" + i, "Burst " + i, {tag: "burst"}));
            }
            const results = await Promise.all(made);
            return {elapsed: performance.now() - started, events: results.map((r) => r.event)};
        """, timeout=30)
        outcomes = burst["events"]
        assert sorted(outcomes) == ["error"] * 10 + ["show"] * 20, outcomes
    else:
        burst = page.run("""
            const started = performance.now();
            const calls = [];
            for (let i = 0; i < 30; i++) {
              calls.push(window.__velmorin.invoke("notify_show", {id: "burst." + i,
                title: "Burst " + i, body: "", tag: "burst", silent: false, message: null}));
            }
            const settled = await Promise.allSettled(calls);
            return {elapsed: performance.now() - started,
                    resolved: settled.filter((s) => s.status === "fulfilled").length,
                    reasons: settled.filter((s) => s.status === "rejected")
                                    .map((s) => String(s.reason))};
        """, timeout=30)
        assert burst["resolved"] == 20
        assert burst["reasons"] == ["too many notifications"] * 10
    # The rate window is 10 s long: a slower burst would prove nothing.
    assert burst["elapsed"] < 10000, f"the burst took {burst['elapsed']:.0f} ms"
    summaries = [r["summary"] for r in notify_server.notifies()]
    assert len(summaries) == len(set(summaries)) == 20


def test_notify_show_from_a_call_window_is_refused(run, notify_server, titles):
    shell = run.launch()
    call, _ = open_call(shell, titles, "n")
    with pytest.raises(JsError) as refused:
        call.invoke("notify_show", show_args("call.1", "From the call"))
    assert refused.value.value == "not this page's"
    assert call.run(PERMISSION) == "denied"

    assert shell.main.invoke("notify_show", show_args("main.1", "From main")) is None
    # Withdrawals from the call window are answered and do nothing; the
    # second Notify goes out after anything they could have sent.
    assert call.invoke("notify_clear", {"tag": None}) is None
    assert call.invoke("notify_close", {"id": "main.1"}) is None
    assert shell.main.invoke("notify_show", show_args("main.2", "From main again")) is None
    assert [r["summary"] for r in notify_server.notifies()] == ["From main", "From main again"]
    assert notify_server.closed_ids() == []


def test_normal_exit_withdraws_every_open_notification(run, notify_server):
    shell = run.launch()
    page = open_notify_page(shell)
    for key, tag in (("a", "room:1"), ("b", "room:2"), ("c", None)):
        options = {"tag": tag} if tag else {}
        assert page.run(make(key, key, options))["event"] == "show"
    ids = {r["summary"]: r["id"] for r in notify_server.notifies()}
    page.run("__e2eNotify.close('b'); return true;")
    notify_server.wait_for(lambda records: any(r["method"] == "CloseNotification"
                                               for r in records), "the page's close() of b")

    os.kill(shell.pid, signal.SIGTERM)
    assert shell.proc.wait(10) == 0
    notify_server.wait_for(lambda records: len([r for r in records
                                                if r["method"] == "CloseNotification"]) >= 3,
                           "CloseNotification for every open notification at exit", timeout=5)
    closed = notify_server.closed_ids()
    assert closed[0] == ids["b"]
    assert sorted(closed[1:]) == sorted([ids["a"], ids["c"]])
    assert notify_server.live() == []


@pytest.mark.parametrize("absence", ["no-server", "server-not-answering"])
def test_permission_is_denied_without_a_notification_server(run, request, absence):
    if absence == "server-not-answering":
        # Owns the name but never answers: every call waits for its time-out.
        request.getfixturevalue("notify_server").pause()
    shell = run.launch()
    answer = shell.main.run("""
        let settled = null;
        const asked = Notification.requestPermission().then((p) => { settled = p; return p; });
        const pong = await window.__velmorin.invoke("ping", {nonce: "meanwhile"});
        const before = settled;
        return {pong, before, answer: await asked, permission: Notification.permission};
    """, timeout=15)
    assert answer["pong"] == "pong:meanwhile"
    assert answer["answer"] == answer["permission"] == "denied"
    if absence == "server-not-answering":
        assert answer["before"] is None, "the ping waited for the permission question"
    # Without permission a notification fails in the page and nothing is sent.
    shell.main.navigate("/notify.html")
    page = shell.wait_page("notify")
    assert page.run(PERMISSION, timeout=15) == "denied"
    assert page.run(make("x", "x", {"tag": "room:1"}), timeout=15)["event"] == "error"


@pytest.fixture
def dunst(run, tmp_path):
    server = harness.Dunst(tmp_path, run.env, harness.HERE / "dunstrc")
    yield server
    for shell in run.shells:
        shell.stop()
    server.stop()


def test_dunst_shows_the_notification_and_its_default_action_clicks(run, dunst):
    shell = run.launch()
    page = open_notify_page(shell)
    assert page.run(make("anna", "Anna", {"body": "Hi <b>there</b>", "tag": "room:1"}))["event"] \
        == "show"
    wait_until(lambda: dunst.ctl("count", "displayed") == "1", 5,
               lambda: f"dunst to display the notification (log: {dunst.output()})")

    dunst.ctl("action", "0")
    report = wait_click(run, "anna")
    assert report["id"] == "room:1.0"
