"""The invoke bridge as pages see it: who has it, and which window the shell
takes a call to come from."""

import json
import time

import pytest

from harness import CALL_TITLE, JsError, open_call, wait_until

# What a frame could try if the engine's message port were visible to it: the
# answer must never be the shell's.
RAW_PORT_PROBE = """
const handlers = window.webkit && window.webkit.messageHandlers;
const port = handlers && handlers.velmorin;
if (!port) return {port: false};
const settled = await Promise.race([
  port.postMessage({command: "ping", args: JSON.stringify({nonce: "frame"})}).then(
    (value) => ({settled: "resolved", value: String(value)}),
    (error) => ({settled: "rejected", value: String(error)})),
  new Promise((resolve) => setTimeout(() => resolve({settled: "pending"}), 2000)),
]);
return Object.assign({port: true}, settled);
"""


def test_main_page_answers_ping_and_rejects_unknown_commands(shell):
    assert shell.main.report["bridge"] == "object"
    assert shell.main.invoke("ping", {"nonce": "abc"}) == "pong:abc"
    with pytest.raises(JsError) as rejected:
        shell.main.invoke("Ping")
    assert rejected.value.value == "Command Ping not found"


def test_call_window_has_the_bridge_under_its_own_label(shell, titles):
    call, _ = open_call(shell, titles, "1")
    assert call.report["bridge"] == "object"

    info = call.invoke("app_info")
    assert list(info) == ["name", "version", "mode", "shell", "os", "arch"]
    assert info["name"] == "Velmorin"

    # Notifications belong to the main window: a call window is always refused.
    assert call.invoke("notify_permission", {"request": False}) == "denied"
    assert shell.main.invoke("notify_permission", {"request": False}) in ("granted", "denied")
    assert titles.windows_with(CALL_TITLE), "the call window never had the shell's title"


def test_frame_of_the_application_origin_cannot_reach_the_shell(shell, x, decoy, run):
    shell.main.navigate("/with-frame.html")
    host = shell.wait_page("host")
    frame = shell.wait_page("frame")
    assert host.report["bridge"] == "object"
    assert frame.report["top"] is False
    assert frame.report["bridge"] == "undefined"

    probe = frame.run(RAW_PORT_PROBE)
    assert "pong:frame" not in json.dumps(probe), f"a frame reached the dispatcher: {probe}"

    # window.focus() in a frame stays in the page; in the top-level document the
    # focus shim also asks the shell to bring the main window forward.
    decoy.take_focus()
    assert x.active_window() == decoy.id
    assert frame.run("window.focus(); return true;") is True
    time.sleep(1.5)
    assert x.active_window() == decoy.id, "window.focus() in a frame reached the shell"
    assert host.run("window.focus(); return true;") is True
    wait_until(lambda: x.active_window() == shell.main_window, 5,
               "the main window to take the focus after window.focus() in its page")
    assert run.recorder.addresses() == []
