"""Background updates with the real binary: the shell fetches a signed
release from the test server, asks, and hands the verified Debian package
to the desktop's handler for it (our recorder) before it ends.

The first background cycle waits a minute; VELMORIN_TEST_UPDATE_DELAY_MS
(development builds) brings it down to half a second."""

import base64
import json
import os
import re
import stat
import subprocess
import time
import urllib.parse
from pathlib import Path

import pytest

import harness
from harness import APP_ORIGIN, PYTHON, RECORDER, wait_until

RUNNING = "1.0.35"
ANNOUNCED = "9.9.9"
MANIFEST_PATH = "/desktop/windows/latest.json"
PACKAGE_PATH = "/releases/velmorin.deb"
PACKAGE_TYPE = "application/vnd.debian.binary-package"
PROMPT_TITLE = "Velmorin Updates"
ARROW = " \u2192 "

VERIFIED = f"update {RUNNING}{ARROW}{ANNOUNCED} verified: held"
INSTALLING = f"update {RUNNING}{ARROW}{ANNOUNCED}: the installer starts, the app ends"
TAMPERED = f"update {ANNOUNCED} failed: download: The signature verification failed"

# How long the first cycle waits after start in these tests.
FIRST_CYCLE_MS = "500"


def build_dir():
    """The build tree whose update key the binary trusts."""
    value = os.environ.get("VELMORIN_BUILD_DIR")
    if value:
        return Path(value)
    return Path(harness.find_binary()).resolve().parent


class Release:
    """A tiny real Debian package of version 9.9.9, signed with the build's
    development key, and the manifest that announces it."""

    def __init__(self, folder):
        key = build_dir() / "update-key" / "minisign.key"
        if not key.is_file():
            pytest.skip(f"no development update key at {key} (a release build?)")
        root = folder / "package"
        (root / "DEBIAN").mkdir(parents=True)
        (root / "DEBIAN" / "control").write_text(
            "Package: velmorin-e2e\nVersion: 9.9.9\nArchitecture: all\n"
            "Maintainer: Velmorin tests <tests@velmorin.invalid>\n"
            "Description: end-to-end update test package\n")
        doc = root / "usr" / "share" / "doc" / "velmorin-e2e"
        doc.mkdir(parents=True)
        (doc / "README").write_text("Installs nothing but this file.\n")
        self.path = folder / "velmorin.deb"
        run_tool(["dpkg-deb", "--root-owner-group", "--build", str(root), str(self.path)])
        signature = folder / "velmorin.deb.minisig"
        run_tool(["minisign", "-S", "-s", str(key), "-m", str(self.path), "-x", str(signature),
                  "-t", f"timestamp:1\tfile:velmorin.deb\tversion:{ANNOUNCED}"])
        self.bytes = self.path.read_bytes()
        assert self.bytes.startswith(b"!<arch>\ndebian-binary")
        self.signature_b64 = base64.b64encode(signature.read_bytes()).decode()

    def manifest(self):
        return {"version": ANNOUNCED, "platforms": {"linux-x86_64-deb": {
            "url": APP_ORIGIN + PACKAGE_PATH, "signature": self.signature_b64}}}

    def tampered(self):
        """The package with one byte changed after it was signed."""
        changed = bytearray(self.bytes)
        changed[len(changed) // 2] ^= 0x01
        return bytes(changed)


def run_tool(args):
    done = subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=30)
    assert done.returncode == 0, f"{args[0]} failed: {done.stdout}{done.stderr}"


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    return Release(tmp_path_factory.mktemp("release"))


class UpdateRun:
    """One test's shell with a private temporary folder, our recorder as the
    desktop's handler for Debian packages, and the shell's log."""

    def __init__(self, run, e2e, folder):
        self.run = run
        self.state = e2e.state
        self.x = e2e.x
        self.temp = folder / "tmp"
        self.temp.mkdir()
        self.packages = register_package_recorder(run.env)
        self.shell = None

    def serve(self, manifest_status, manifest=None, package=None):
        body = json.dumps(manifest).encode() if manifest is not None else b""
        self.state.set_route(MANIFEST_PATH, manifest_status, body, "application/json")
        if package is not None:
            self.state.set_route(PACKAGE_PATH, 200, package, PACKAGE_TYPE)

    def launch(self):
        self.shell = self.run.launch(env={"TMPDIR": str(self.temp),
                                          "VELMORIN_TEST_UPDATE_DELAY_MS": FIRST_CYCLE_MS})
        return self.shell

    def requested(self, path):
        return self.state.requested(harness.APP_PORT, path)

    def log_messages(self):
        """The messages of the shell's log, without their time stamps."""
        state_home = Path(self.run.env["XDG_STATE_HOME"])
        messages = []
        for log in sorted(state_home.glob("*/logs/velmorin.log")):
            for line in log.read_text(encoding="utf-8").splitlines():
                found = re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$", line)
                messages.append(found.group(1) if found else line)
        return messages

    def wait_log(self, message, timeout=15):
        return wait_until(lambda: message in self.log_messages(), timeout,
                          lambda: f"the log line {message!r} (log: {self.log_messages()})")

    def update_messages(self):
        return [m for m in self.log_messages() if m.startswith("update ")]

    def prompts(self):
        return self.x.windows_titled(PROMPT_TITLE)

    def wait_prompt(self, timeout=20):
        return self.x.wait_window(PROMPT_TITLE, timeout)

    def installer_files(self):
        """Everything the updater could have left in the temporary folder."""
        return [p for p in self.temp.rglob("*")
                if "-updater-" in p.name or p.name.endswith(".deb")]

    def answer(self, wid, *keys):
        """Gives the dialog the X input focus and types keys into it. The
        dialog's default (and first focused) button is "Later": Return
        alone declines, Tab then Return moves to "Relaunch" and accepts."""
        done = self.x._tool("xdotool", "windowfocus", "--sync", str(wid))
        assert done.returncode == 0, f"xdotool windowfocus failed: {done.stderr}"
        time.sleep(0.2)
        done = self.x._tool("xdotool", "key", "--delay", "100", *keys)
        assert done.returncode == 0, f"xdotool key failed: {done.stderr}"


def handed_file(address):
    """The local file named by the file:// address the handler got."""
    parts = urllib.parse.urlsplit(address)
    assert parts.scheme == "file" and parts.netloc == "", address
    return Path(urllib.parse.unquote(parts.path))


def register_package_recorder(env):
    """A second recorder, the default application for Debian packages in the
    test's XDG folders, writing the addresses it gets to its own file.
    X-GIO-NoFuse keeps GIO from turning the shell's file:// address into a
    plain path on the way, so the recorder sees exactly what was handed over."""
    record_file = Path(env["HOME"]).parent / "package-handler.txt"
    applications = Path(env["XDG_DATA_HOME"]) / "applications"
    (applications / "velmorin-package-recorder.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Velmorin test package recorder\n"
        f"NoDisplay=true\nExec={PYTHON} \"{RECORDER}\" \"{record_file}\" %u\n"
        f"MimeType={PACKAGE_TYPE};\nX-GIO-NoFuse=true\n")
    mimeapps = Path(env["XDG_CONFIG_HOME"]) / "mimeapps.list"
    text = mimeapps.read_text()
    assert text.rstrip().endswith(".desktop") and "[Default Applications]" in text
    mimeapps.write_text(text.rstrip("\n") + f"\n{PACKAGE_TYPE}=velmorin-package-recorder.desktop\n")
    return harness.Recorder(record_file)


@pytest.fixture
def updates(run, e2e, tmp_path):
    return UpdateRun(run, e2e, tmp_path)


def test_relaunch_hands_the_verified_package_to_the_system_and_ends(updates, release):
    updates.serve(200, release.manifest(), release.bytes)
    shell = updates.launch()
    prompt = updates.wait_prompt()
    assert updates.requested(MANIFEST_PATH) and updates.requested(PACKAGE_PATH)
    assert updates.log_messages().count(VERIFIED) == 1

    updates.answer(prompt, "Tab", "Return")
    addresses = wait_until(updates.packages.addresses, 15,
                           lambda: f"the package to reach its handler (log: "
                                   f"{updates.log_messages()})")
    assert shell.proc.wait(15) == 0
    assert len(addresses) == 1, addresses

    installer = handed_file(addresses[0])
    folder = installer.parent
    assert folder.parent == updates.temp, f"{installer} is not in the shell's TMPDIR"
    assert re.fullmatch(r"Velmorin-9\.9\.9-updater-[A-Za-z0-9]{6}", folder.name), folder.name
    assert installer.name == "Velmorin-9.9.9-installer.deb"
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700
    assert stat.S_IMODE(installer.stat().st_mode) == 0o600
    assert installer.read_bytes() == release.bytes
    assert updates.update_messages() == [VERIFIED, INSTALLING]


def test_later_keeps_the_shell_running_with_nothing_written(updates, release):
    updates.serve(200, release.manifest(), release.bytes)
    shell = updates.launch()
    prompt = updates.wait_prompt()

    updates.answer(prompt, "Return")
    wait_until(lambda: not updates.prompts(), 10, "the prompt to close after Later")
    time.sleep(1.5)
    assert shell.running(), "the shell ended after Later"
    assert shell.main.run("return document.title;")
    assert updates.packages.addresses() == []
    assert updates.installer_files() == []
    assert updates.update_messages() == [VERIFIED]


def test_a_package_changed_after_signing_is_refused_without_a_prompt(updates, release):
    updates.serve(200, release.manifest(), release.tampered())
    shell = updates.launch()
    updates.wait_log(TAMPERED)
    assert updates.requested(PACKAGE_PATH)
    # The prompt would follow the log line at once; give it the time to show.
    time.sleep(1.5)
    assert updates.prompts() == []
    assert shell.running()
    assert updates.update_messages() == [TAMPERED]
    assert updates.installer_files() == []
    assert updates.packages.addresses() == []


def test_no_content_from_the_endpoint_is_no_update(updates):
    updates.serve(204)
    shell = updates.launch()
    wait_until(lambda: updates.requested(MANIFEST_PATH), 15, "the manifest request")
    time.sleep(1.5)
    assert updates.prompts() == []
    assert shell.running()
    assert updates.update_messages() == []
    assert not updates.requested(PACKAGE_PATH)
