"""Camera and microphone: granted to application pages only. The shell runs
with VELMORIN_MOCK_CAPTURE=1, so the engine offers test devices."""

import pytest

from harness import JsError

CAPTURE = """
const stream = await navigator.mediaDevices.getUserMedia(%s);
const kinds = stream.getTracks().map((track) => track.kind);
stream.getTracks().forEach((track) => track.stop());
return kinds;
"""


def test_camera_and_microphone_are_granted_to_the_application_page(shell):
    assert shell.main.run(CAPTURE % "{video: true}") == ["video"]
    assert shell.main.run(CAPTURE % "{audio: true}") == ["audio"]


def test_camera_is_denied_to_a_page_under_api(shell):
    shell.main.navigate("/api/v1/camera")
    api = shell.wait_page("api")
    assert api.report["bridge"] == "object"
    with pytest.raises(JsError) as denied:
        api.run(CAPTURE % "{video: true}")
    assert denied.value.name == "NotAllowedError", denied.value.error
