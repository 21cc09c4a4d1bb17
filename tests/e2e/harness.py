"""The machinery of the end-to-end suite: a private X server and session bus,
the page servers the shell loads from, the system-handler recorder, the
running shell and the X-side view of its windows.

Everything here runs under Debian's /usr/bin/python3 (python3-xlib)."""

import ctypes
import json
import os
import random
import re
import secrets
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from Xlib import X, Xatom, display, error as xerror, protocol

HERE = Path(__file__).resolve().parent
PAGES = HERE / "pages"
RECORDER = HERE / "recorder.py"
PYTHON = "/usr/bin/python3"

# The development build's application address; the foreign site takes any
# free port, which pages name as @FOREIGN_ORIGIN@.
APP_PORT = 5173
APP_ORIGIN = f"http://127.0.0.1:{APP_PORT}"
APP_URL = APP_ORIGIN + "/"

PRODUCT = "Velmorin"
CALL_TITLE = "Call — Velmorin"

# The schemes the shell hands to the system; our recorder is their default.
HANDLED_SCHEMES = ("http", "https", "mailto", "tel")

# How long a long-poll of a page waits for code before it asks again.
POLL_SECONDS = 8

# The XDG download folder of every test's home (user-dirs.dirs names it).
DOWNLOAD_DIR_NAME = "Received files"


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls until predicate() is truthy and returns its value. `what` names
    the awaited thing; a callable is asked only on time-out, for the state
    at that moment."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            text = what() if callable(what) else what
            raise AssertionError(f"timed out after {timeout} s waiting for {text}")
        time.sleep(interval)


def _read_line(fd, timeout, what):
    """Reads one line from a pipe, giving up after timeout seconds."""
    data = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError(f"{what} did not answer within {timeout} s")
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(f"{what} ended before it answered")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


def _stop_process(proc, grace=5.0):
    """SIGTERM, then SIGKILL after the grace period. Returns whether it took
    the SIGKILL."""
    if proc.poll() is not None:
        return False
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
        return False
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return True


def _prctl(option, value):
    ctypes.CDLL(None, use_errno=True).prctl(option, ctypes.c_ulong(value), ctypes.c_ulong(0),
                                            ctypes.c_ulong(0), ctypes.c_ulong(0))


def _end_with_parent():
    """Runs in a service's child process before exec: if the suite itself is
    killed, its X server and bus go with it. Services start before the suite
    has any thread of its own, so running Python here is safe."""
    _prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


# Processes a Popen of ours waits for: never reaped behind its back.
_popen_pids = set()


def become_subreaper():
    """The engine's helper processes outlive the shell by a moment; as their
    subreaper the suite collects them instead of leaving zombies to init."""
    _prctl(36, 1)  # PR_SET_CHILD_SUBREAPER


def reap_orphans():
    """Collects exited processes that were handed to us as subreaper."""
    me = os.getpid()
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid = int(stat.parent.name)
        if fields[0] == "Z" and int(fields[1]) == me and pid not in _popen_pids:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def _children(pid):
    """Direct children of a process, read from /proc."""
    found = []
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            found += [int(p) for p in (task / "children").read_text().split()]
        except OSError:
            pass
    return found


def _descendants(pid):
    out, todo = [], [pid]
    while todo:
        kids = _children(todo.pop())
        out += kids
        todo += kids
    return out


def _alive(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


# --- X server and session bus ------------------------------------------------------------


class Xvfb:
    """A private X server that only our clients can use.

    Its display number is drawn at random from a high range rather than the
    lowest free one: a sandboxed neighbour that cannot see our lock file would
    otherwise take the same number, and clients would reach the wrong server.
    The cookie turns away anyone who does reach ours by mistake."""

    def __init__(self, workdir):
        self.log = open(workdir / "xvfb.log", "wb")
        self.xauthority = workdir / "xauthority"
        cookie = secrets.token_hex(16)
        rng = random.SystemRandom()
        for _ in range(8):
            number = rng.randrange(200, 30000)
            if Path(f"/tmp/.X{number}-lock").exists() or \
                    Path(f"/tmp/.X11-unix/X{number}").exists():
                continue
            subprocess.run(["xauth", "-q", "-f", str(self.xauthority), "add", f":{number}",
                            "MIT-MAGIC-COOKIE-1", cookie], check=True, timeout=10,
                           capture_output=True)
            if self._start(number):
                self.display = f":{number}"
                return
        self.log.close()
        raise RuntimeError("Xvfb did not start on any of eight free display numbers; "
                           "see xvfb.log")

    def _start(self, number):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            # -displayfd says when the server is ready. No reset when the last
            # client leaves: the next one would be turned away meanwhile.
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-auth", str(self.xauthority),
             "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=_end_with_parent)
        os.close(write_end)
        _popen_pids.add(self.proc.pid)
        try:
            return _read_line(read_end, 20, "Xvfb") == str(number)
        except RuntimeError:
            _stop_process(self.proc)
            return False
        finally:
            os.close(read_end)

    def stop(self):
        _stop_process(self.proc)
        self.log.close()


class SessionBus:
    """A private session bus with no activatable services, so nothing on it
    starts behind the suite's back."""

    def __init__(self, workdir):
        config = workdir / "session.conf"
        config.write_text(f"""<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={workdir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.log = open(workdir / "dbus.log", "wb")
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={config}", "--print-address"],
            stdout=subprocess.PIPE, stderr=self.log, start_new_session=True,
            preexec_fn=_end_with_parent)
        _popen_pids.add(self.proc.pid)
        try:
            self.address = _read_line(self.proc.stdout.fileno(), 20, "dbus-daemon")
        except Exception:
            self.stop()
            raise

    def stop(self):
        _stop_process(self.proc)
        self.proc.stdout.close()
        self.log.close()


# --- Page servers ---------------------------------------------------------------------------


class JsError(Exception):
    """A failure reported by code run in a page: `value` for a thrown
    non-error value (the bridge rejects with a string), `name` and
    `message` for an Error or DOMException."""

    def __init__(self, error):
        self.error = error or {}
        self.value = self.error.get("value")
        self.name = self.error.get("name")
        self.message = self.error.get("message")
        super().__init__(json.dumps(self.error, ensure_ascii=False))


class PageState:
    """What the pages reported, the code queued for them and every request
    the servers saw. Shared by the application and the foreign server."""

    def __init__(self):
        self.cond = threading.Condition()
        self.reports = []
        self.queues = {}
        self.polls = {}
        self.requests = []
        # (port, path, headers) of every GET, for tests that look at how a
        # page was asked for (a reload that bypasses the cache).
        self.request_headers = []
        self.next_command = 0
        self.closed = False
        self.foreign_origin = None
        # Answers a test fixed for paths of the application origin (update
        # manifests, packages): path -> (status, body, content type).
        self.routes = {}
        # Files a test serves for download: path -> what set_file() was given.
        self.files = {}
        # Paths of the application origin that get no answer (see drop()).
        self.dropped = set()

    def reset(self):
        with self.cond:
            self.reports.clear()
            self.queues.clear()
            self.polls.clear()
            self.requests.clear()
            self.request_headers.clear()
            self.routes.clear()
            self.files.clear()
            self.dropped.clear()
            self.cond.notify_all()

    def drop(self, path, dropping=True):
        """Closes every connection that asks for `path` on the application
        origin without an answer, until told otherwise or the next test."""
        with self.cond:
            if dropping:
                self.dropped.add(path)
            else:
                self.dropped.discard(path)

    def is_dropped(self, port, path):
        with self.cond:
            return port == APP_PORT and path in self.dropped

    def set_route(self, path, status, body=b"", content_type="application/octet-stream"):
        """Serves `body` with `status` at `path` on the application origin
        until the next test."""
        with self.cond:
            self.routes[path] = (status, bytes(body), content_type)

    def set_file(self, path, body, content_type="application/octet-stream", disposition=None,
                 hold_after=None, cut_after=None):
        """Serves `body` at `path` on the application origin until the next
        test, with a Content-Disposition header when one is given. With
        `hold_after`, only that many bytes go out until the returned event is
        set; with `cut_after`, the connection closes after that many bytes,
        although Content-Length announced them all."""
        release = threading.Event()
        if hold_after is None:
            release.set()
        with self.cond:
            self.files[path] = {"body": bytes(body), "content_type": content_type,
                                "disposition": disposition, "hold_after": hold_after,
                                "cut_after": cut_after, "release": release}
        return release

    def file(self, port, path):
        with self.cond:
            return self.files.get(path) if port == APP_PORT else None

    def route(self, port, path):
        with self.cond:
            return self.routes.get(path) if port == APP_PORT else None

    def close(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def add_report(self, report):
        with self.cond:
            report["received"] = time.monotonic()
            self.reports.append(report)
            self.cond.notify_all()

    def log_request(self, port, method, path):
        with self.cond:
            self.requests.append((port, method, path))

    def requested(self, port, path):
        with self.cond:
            return [r for r in self.requests if r[0] == port and r[2] == path]

    def log_headers(self, port, path, headers):
        with self.cond:
            self.request_headers.append((port, path, {k.lower(): v for k, v in headers.items()}))

    def headers_of(self, port, path):
        """The headers of every GET of `path`, oldest first, names in lower case."""
        with self.cond:
            return [h for p, q, h in self.request_headers if p == port and q == path]

    def find_reports(self, predicate):
        with self.cond:
            return [r for r in self.reports if predicate(r)]

    def wait_report(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for report in self.reports:
                    if predicate(report):
                        return report
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out after {timeout} s waiting for {what}")
                self.cond.wait(left)

    def queue(self, page, code):
        with self.cond:
            self.next_command += 1
            command = {"id": self.next_command, "code": code}
            self.queues.setdefault(page, []).append(command)
            self.cond.notify_all()
            return command["id"]

    def begin_poll(self, page):
        """A page has one poll at a time, so a new one means the page gave up
        the older ones (a stopped load cancels them): those must not take
        code that only a dead connection would receive."""
        with self.cond:
            self.polls[page] = self.polls.get(page, 0) + 1
            self.cond.notify_all()
            return self.polls[page]

    def requeue(self, page, command):
        with self.cond:
            self.queues.setdefault(page, []).insert(0, command)
            self.cond.notify_all()

    def take(self, page, timeout, poll):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.closed and self.polls.get(page) == poll:
                waiting = self.queues.get(page)
                if waiting:
                    return waiting.pop(0)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return None


def _page_file(path):
    """Maps a request path to a file under pages/: "/" is index.html and a
    path without an extension is served from the same path plus ".html"."""
    if path == "/":
        path = "/index.html"
    elif not Path(path).suffix:
        path += ".html"
    candidate = (PAGES / path.lstrip("/")).resolve()
    if PAGES.resolve() not in candidate.parents or not candidate.is_file():
        return None
    return candidate


_CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set by PageServers

    def log_message(self, *args):
        pass

    def handle(self):
        # A page that goes away mid-request is ordinary here.
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _send(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if body:
            self.wfile.write(body)

    def _send_file(self, served):
        body = served["body"]
        self.send_response(200)
        self.send_header("Content-Type", served["content_type"])
        self.send_header("Content-Length", str(len(body)))
        if served["disposition"] is not None:
            self.send_header("Content-Disposition", served["disposition"])
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        end = len(body) if served["cut_after"] is None else min(served["cut_after"], len(body))
        held = end if served["hold_after"] is None else min(served["hold_after"], end)
        self.wfile.write(body[:held])
        self.wfile.flush()
        served["release"].wait(30)
        self.wfile.write(body[held:end])
        self.wfile.flush()
        if end < len(body):
            # Midway: the client is left with fewer bytes than it was promised.
            self.close_connection = True

    def do_GET(self):
        port = self.server.server_address[1]
        self.state.log_request(port, "GET", self.path)
        self.state.log_headers(port, self.path, self.headers)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if self.state.is_dropped(port, url.path):
            # As if the server were unreachable: no answer at all.
            self.close_connection = True
            return
        if url.path == "/control":
            page = query.get("page", [""])[0]
            command = self.state.take(page, POLL_SECONDS, self.state.begin_poll(page))
            if command is None:
                return self._send(204)
            try:
                return self._send(200, json.dumps(command).encode(), "application/json")
            except OSError:
                self.state.requeue(page, command)
                raise
        served = self.state.file(port, url.path)
        if served is not None:
            return self._send_file(served)
        fixed = self.state.route(port, url.path)
        if fixed is not None:
            return self._send(*fixed)
        target = _page_file(url.path)
        if target is None:
            return self._send(404, b"not found")
        # A slow answer keeps a new window on its first title for a while.
        if "delay" in query:
            time.sleep(min(float(query["delay"][0]), 10.0))
        body = target.read_bytes()
        if target.suffix == ".html":
            body = body.replace(b"@FOREIGN_ORIGIN@", self.state.foreign_origin.encode())
        self._send(200, body, _CONTENT_TYPES.get(target.suffix, "application/octet-stream"))

    def do_POST(self):
        port = self.server.server_address[1]
        self.state.log_request(port, "POST", self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if urllib.parse.urlsplit(self.path).path != "/report":
            return self._send(404, b"not found")
        try:
            report = json.loads(body)
        except ValueError:
            return self._send(400, b"bad json")
        report["port"] = port
        self.state.add_report(report)
        self._send(204)


class PageServers:
    """The application origin (127.0.0.1:5173) and a foreign origin (another
    port of 127.0.0.1), both serving pages/ and sharing one PageState."""

    def __init__(self):
        self.state = PageState()
        handler = type("Handler", (_Handler,), {"state": self.state})
        self.servers = []
        for port in (APP_PORT, 0):
            try:
                server = ThreadingHTTPServer(("127.0.0.1", port), handler)
            except OSError as e:
                self.stop()
                raise RuntimeError(
                    f"port {port} on 127.0.0.1 is taken ({e}); the end-to-end suite serves "
                    "the application address there (is the demo running?)") from e
            server.daemon_threads = True
            thread = threading.Thread(target=server.serve_forever, daemon=True,
                                      name=f"pages-{port}")
            thread.start()
            self.servers.append(server)
        self.foreign_port = self.servers[1].server_address[1]
        self.foreign_origin = f"http://127.0.0.1:{self.foreign_port}"
        self.state.foreign_origin = self.foreign_origin

    def stop(self):
        self.state.close()
        for server in self.servers:
            server.shutdown()
            server.server_close()


class Page:
    """One document that included control.js, addressed by its page id."""

    def __init__(self, state, report):
        self.state = state
        self.report = report
        self.id = report["page"]
        self.role = report.get("role")
        self.url = report.get("url")

    def __repr__(self):
        return f"<Page {self.id} {self.url}>"

    def run(self, code, timeout=10):
        """Runs code as the body of an async function in the page and returns
        its JSON result; a throw or rejection raises JsError."""
        command = self.state.queue(self.id, code)
        report = self.state.wait_report(
            lambda r: r.get("page") == self.id and r.get("id") == command
            and r.get("type") in ("result", "error"),
            timeout, f"page {self.id} to run {code!r}")
        if report["type"] == "error":
            raise JsError(report.get("error"))
        return report.get("result")

    def navigate(self, url):
        """Sends the page elsewhere with a location change, once its answer to
        this request is on its way."""
        return self.run(f"setTimeout(() => {{ location.href = {json.dumps(url)}; }}, 100); "
                        "return true;")

    def click(self, element_id):
        """Clicks a link of the page, once its answer to this request is on its
        way: a navigation may cut the page's requests that are still open."""
        return self.run(f"setTimeout(() => document.getElementById({json.dumps(element_id)})"
                        ".click(), 100); return true;")

    def open(self, url, features=""):
        """window.open from the page; True when the page got a window back."""
        return self.run(f"window.__e2eOpened = window.open({json.dumps(url)}, '', "
                        f"{json.dumps(features)}); return window.__e2eOpened !== null;")

    def invoke(self, name, args=None, timeout=10):
        """Calls the shell through the page's bridge."""
        call = f"return await window.__velmorin.invoke({json.dumps(name)}"
        if args is not None:
            call += f", {json.dumps(args)}"
        return self.run(call + ");", timeout)


# --- System handler recorder ---------------------------------------------------------------


class Recorder:
    """The addresses the shell handed to the system, in order."""

    def __init__(self, path):
        self.path = path

    def addresses(self):
        try:
            return [line for line in self.path.read_text().splitlines() if line]
        except FileNotFoundError:
            return []

    def wait_for(self, address, timeout=8):
        return wait_until(lambda: address in self.addresses(), timeout,
                          f"{address} to reach the system handler "
                          f"(recorded so far: {self.addresses()})")


def handler_environment(base, xdg_data_dirs):
    """Makes our recorder the default handler of the schemes the shell hands
    to the system, for the XDG folders named in `base`."""
    applications = Path(base["XDG_DATA_HOME"]) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    record_file = Path(base["HOME"]).parent / "system-handler.txt"

    def quoted(text):
        return '"' + re.sub(r'(["`$\\])', r"\\\1", str(text)) + '"'

    # Folders too: a saved download's folder is opened with the default handler.
    mime_types = "".join(f"x-scheme-handler/{s};" for s in HANDLED_SCHEMES) + "inode/directory;"
    (applications / "velmorin-recorder.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Velmorin test recorder\nNoDisplay=true\n"
        f"Exec={PYTHON} {quoted(RECORDER)} {quoted(record_file)} %u\n"
        f"MimeType={mime_types}\n")
    defaults = "".join(f"x-scheme-handler/{s}=velmorin-recorder.desktop\n" for s in HANDLED_SCHEMES)
    defaults += "inode/directory=velmorin-recorder.desktop\n"
    config = Path(base["XDG_CONFIG_HOME"])
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text("[Default Applications]\n" + defaults)
    xdg_data_dirs.mkdir(parents=True, exist_ok=True)
    return Recorder(record_file)


def make_environment(folder, session):
    """A fresh HOME and XDG folders under `folder`, and the environment the
    shell runs with. Returns (env, recorder)."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(folder / "home"),
        "XDG_CONFIG_HOME": str(folder / "config"),
        "XDG_DATA_HOME": str(folder / "data"),
        "XDG_CACHE_HOME": str(folder / "cache"),
        "XDG_STATE_HOME": str(folder / "state"),
        "XDG_RUNTIME_DIR": str(folder / "runtime"),
        "XDG_DATA_DIRS": f"{folder / 'data-dirs'}:/usr/share",
        "LC_ALL": "en_US.UTF-8",
        "VELMORIN_MOCK_CAPTURE": "1",
        # No gvfs daemons: addresses go straight to the handler's desktop file.
        "GIO_USE_VFS": "local",
        # The private bus has no accessibility bus to offer.
        "NO_AT_BRIDGE": "1",
    }
    if session is not None:
        env["DISPLAY"] = session.display
        env["XAUTHORITY"] = str(session.xauthority)
        env["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address
    for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        Path(env[key]).mkdir(parents=True, exist_ok=True)
    runtime = Path(env["XDG_RUNTIME_DIR"])
    runtime.mkdir(parents=True, exist_ok=True)
    runtime.chmod(0o700)
    # The download folder, as xdg-user-dirs would name it; not made here.
    (Path(env["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text(
        f'XDG_DOWNLOAD_DIR="$HOME/{DOWNLOAD_DIR_NAME}"\n')
    recorder = handler_environment(env, folder / "data-dirs")
    return env, recorder


def check_handler_environment(folder):
    """Proves with `gio open` that GIO hands an address to our recorder under
    the environment the shell gets; the navigation tests rely on it."""
    env, recorder = make_environment(folder, None)
    address = "https://example.org/velmorin-e2e-probe"
    done = subprocess.run(["gio", "open", address], env=env, capture_output=True, text=True,
                          timeout=20)
    if done.returncode != 0:
        raise RuntimeError(f"gio open failed: {done.stderr.strip()}")
    wait_until(lambda: recorder.addresses() == [address], 10,
               "gio open to reach the recorder: GIO does not pick the suite's default handler")


# --- X windows -------------------------------------------------------------------------------


def window_title(window, net_wm_name, utf8_string):
    """A window's title: _NET_WM_NAME, else WM_NAME; None once the window is gone."""
    try:
        prop = window.get_full_property(net_wm_name, utf8_string)
        if prop is not None:
            value = prop.value
            return value.decode() if isinstance(value, bytes) else str(value)
        name = window.get_wm_name()
        return name.decode() if isinstance(name, bytes) else name
    except xerror.XError:
        return None


class X11:
    """The X-side view of the shell's windows. Uses xdotool and xwininfo
    where they suffice and python3-xlib for the rest."""

    def __init__(self, display_name):
        self.display_name = display_name
        # python3-xlib finds the cookie through XAUTHORITY in our own environment.
        self.env = dict(os.environ, DISPLAY=display_name, LC_ALL="C.UTF-8")
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.NET_WM_NAME = self.d.intern_atom("_NET_WM_NAME")
        self.UTF8_STRING = self.d.intern_atom("UTF8_STRING")
        self.WM_PROTOCOLS = self.d.intern_atom("WM_PROTOCOLS")
        self.WM_DELETE_WINDOW = self.d.intern_atom("WM_DELETE_WINDOW")

    def close_display(self):
        self.d.close()

    def _tool(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=10)

    def title(self, wid):
        window = self.d.create_resource_object("window", wid)
        return window_title(window, self.NET_WM_NAME, self.UTF8_STRING)

    def windows_titled(self, title):
        """Windows whose title is exactly `title`."""
        pattern = "^" + re.sub(r"([\\.\[\](){}*+?|^$])", r"\\\1", title) + "$"
        found = self._tool("xdotool", "search", "--name", pattern)
        wids = [int(w) for w in found.stdout.split()]
        # xdotool matches without regard to case; the title must be exact.
        return [w for w in wids if self.title(w) == title]

    def wait_window(self, title, timeout=10, exclude=()):
        """The one window titled `title` that is not in `exclude`."""
        def lookup():
            wids = [w for w in self.windows_titled(title) if w not in exclude]
            return wids[0] if len(wids) == 1 else None
        return wait_until(lookup, timeout, f"one window titled {title!r}")

    def top_level_titles(self):
        """Every titled top-level window with its map state, for failure messages."""
        out = []
        for window in self.root.query_tree().children:
            title = self.title(window.id)
            if title:
                out.append((hex(window.id), title, self.map_state(window.id)))
        return out

    def exists(self, wid):
        return self._tool("xwininfo", "-id", str(wid)).returncode == 0

    def map_state(self, wid):
        """"IsViewable", "IsUnMapped", "IsUnviewable", or None when the
        window is gone."""
        info = self._tool("xwininfo", "-id", str(wid))
        if info.returncode != 0:
            return None
        found = re.search(r"Map State:\s*(\w+)", info.stdout)
        return found.group(1) if found else None

    def is_mapped(self, wid):
        return self.map_state(wid) == "IsViewable"

    def geometry(self, wid):
        """(x, y, width, height) as xdotool reports it."""
        out = self._tool("xdotool", "getwindowgeometry", "--shell", str(wid)).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def min_size(self, wid):
        """The minimum size in WM_NORMAL_HINTS, or None."""
        window = self.d.create_resource_object("window", wid)
        hints = window.get_wm_normal_hints()
        if hints is None or not hints.flags & 16:  # PMinSize
            return None
        return hints.min_width, hints.min_height

    def close(self, wid):
        """What a window manager sends when the user closes a window."""
        window = self.d.create_resource_object("window", wid)
        event = protocol.event.ClientMessage(
            window=window, client_type=self.WM_PROTOCOLS,
            data=(32, [self.WM_DELETE_WINDOW, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=0)
        self.d.sync()

    def net_active_window_supported(self):
        supported = self.root.get_full_property(self.d.intern_atom("_NET_SUPPORTED"),
                                                Xatom.ATOM)
        return bool(supported) and \
            self.d.intern_atom("_NET_ACTIVE_WINDOW") in supported.value

    def active_window(self):
        """The active window as a window manager reports it, or, with no window
        manager (plain Xvfb), the window that holds the X input focus."""
        if self.net_active_window_supported():
            out = self._tool("xdotool", "getactivewindow").stdout.strip()
            return int(out) if out else None
        focus = self.d.get_input_focus().focus
        if isinstance(focus, int):
            return focus
        # A toolkit may focus a child of its top-level window.
        window = focus
        while True:
            tree = window.query_tree()
            if tree.parent == 0 or tree.parent.id == self.root.id:
                return window.id
            window = tree.parent

    def decoy(self):
        return Decoy(self)

    def screenshot(self, wid, path):
        done = self._tool("import", "-window", str(wid), str(path))
        if done.returncode != 0:
            raise AssertionError(f"import failed: {done.stderr.strip()}")
        return path


class Decoy:
    """A plain X window of the suite that takes the input focus, so a test
    can see the shell take it back."""

    def __init__(self, x11):
        self.d = display.Display(x11.display_name)
        screen = self.d.screen()
        self.window = screen.root.create_window(
            1200, 800, 200, 120, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=screen.black_pixel, event_mask=X.StructureNotifyMask)
        self.window.set_wm_name("e2e decoy")
        self.window.map()
        self.d.sync()
        self.id = self.window.id
        wait_until(lambda: self.window.get_attributes().map_state == X.IsViewable, 5,
                   "the decoy window to map")
        self.take_focus()

    def take_focus(self):
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def close(self):
        self.window.destroy()
        self.d.close()


class TitleWatcher:
    """Records the titles every new top-level window has had, in order, from
    X property changes, so a test sees a title that lasted only briefly."""

    def __init__(self, display_name):
        self.d = display.Display(display_name)
        self.d.set_error_handler(lambda *args: None)
        self.NET_WM_NAME = self.d.intern_atom("_NET_WM_NAME")
        self.UTF8_STRING = self.d.intern_atom("UTF8_STRING")
        self.lock = threading.Lock()
        self.history = {}
        self.created = 0
        self.failure = None
        self.stopping = False
        self.d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.thread = threading.Thread(target=self._run, daemon=True, name="titles")
        self.thread.start()


    def _record(self, window):
        title = window_title(window, self.NET_WM_NAME, self.UTF8_STRING)
        if not title:
            return
        with self.lock:
            titles = self.history.setdefault(window.id, [])
            if not titles or titles[-1] != title:
                titles.append(title)

    def _run(self):
        try:
            while not self.stopping:
                select.select([self.d.fileno()], [], [], 0.1)
                try:
                    while self.d.pending_events():
                        event = self.d.next_event()
                        if event.type == X.CreateNotify:
                            self.created += 1
                            event.window.change_attributes(event_mask=X.PropertyChangeMask)
                            self._record(event.window)
                        elif event.type == X.PropertyNotify and \
                                event.atom in (self.NET_WM_NAME, Xatom.WM_NAME):
                            self._record(event.window)
                except xerror.XError:
                    continue
        except Exception as e:  # reported by describe(), where a test can show it
            if not self.stopping:
                self.failure = repr(e)

    def describe(self):
        """What the watcher saw, for a failure message."""
        with self.lock:
            seen = {hex(wid): titles for wid, titles in self.history.items()}
        state = f"{self.created} windows created, titles {seen}"
        if self.failure:
            state += f", watcher failed: {self.failure}"
        elif not self.thread.is_alive():
            state += ", watcher stopped"
        return state

    def titles(self, wid):
        with self.lock:
            return list(self.history.get(wid, []))

    def windows_with(self, title):
        with self.lock:
            return [wid for wid, titles in self.history.items() if title in titles]

    def stop(self):
        self.stopping = True
        self.thread.join(2)
        self.d.close()


# --- The shell ----------------------------------------------------------------------------------


class Shell:
    """One launch of the shell binary with a test's environment."""

    def __init__(self, binary, env, folder, state, x11, name="shell"):
        self.binary = binary
        self.env = env
        self.state = state
        self.x = x11
        self.name = name
        self.stdout_path = folder / f"{name}.stdout"
        self.stderr_path = folder / f"{name}.stderr"
        self.known_pages = set()
        self.main = None
        self.main_window = None
        self.descendants = set()
        self.stdout = open(self.stdout_path, "wb")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([binary], env=env, stdout=self.stdout, stderr=self.stderr,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        _popen_pids.add(self.proc.pid)
        self.killed = False

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def _remember_children(self):
        if self.running():
            self.descendants.update(_descendants(self.pid))

    def wait_page(self, role, timeout=20, url=None):
        """The next document of `role` that this test has not seen yet."""
        def fresh(report):
            return (report.get("type") == "loaded" and report.get("role") == role
                    and report["page"] not in self.known_pages
                    and (url is None or report.get("url") == url))
        try:
            report = self.state.wait_report(fresh, timeout, f"a {role} page to load")
        finally:
            self._remember_children()
        self.known_pages.add(report["page"])
        return Page(self.state, report)

    def wait_started(self, timeout=30):
        """Waits for the main page to report that it loaded, and finds the main
        window (titled with the product name)."""
        deadline = time.monotonic() + timeout

        def main_loaded():
            if not self.running():
                raise AssertionError(f"the shell ended with code {self.proc.returncode} "
                                     "before its page loaded")
            return self.state.find_reports(
                lambda r: r.get("type") == "loaded" and r.get("role") == "main"
                and r["page"] not in self.known_pages)
        wait_until(main_loaded, timeout, "the main page to load")
        self.main = self.wait_page("main", timeout=1)
        self.main_window = self.x.wait_window(PRODUCT, max(1, deadline - time.monotonic()))
        return self

    def stop(self, grace=5.0):
        """SIGTERM, then SIGKILL after the grace period; also ends any helper
        process of ours that outlived it. Returns the exit code."""
        self._remember_children()
        self.killed = _stop_process(self.proc, grace) or self.killed
        _popen_pids.discard(self.proc.pid)
        for pid in sorted(self.descendants):
            # WebKit's helpers end with their UI process; give them a moment.
            deadline = time.monotonic() + 5
            while _alive(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            if _alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        reap_orphans()
        self.stdout.close()
        self.stderr.close()
        return self.proc.returncode

    def output(self):
        parts = []
        for label, path in (("stdout", self.stdout_path), ("stderr", self.stderr_path)):
            try:
                text = path.read_text(errors="replace")
            except FileNotFoundError:
                text = ""
            parts.append(f"--- {self.name} {label} ---\n{text}")
        return "\n".join(parts)

    def crash_signs(self):
        """Why this run counts as a crash, or an empty list."""
        signs = []
        code = self.proc.returncode
        if code is None:
            signs.append("still running")
        elif self.killed:
            signs.append("did not end within 5 s of SIGTERM")
        elif code < 0:
            signs.append(f"ended by signal {-code}")
        elif code != 0:
            signs.append(f"exit code {code}")
        try:
            text = self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            text = ""
        for line in text.splitlines():
            if "panic: " in line or re.search(r"crash|segmentation fault|core dumped", line,
                                              re.IGNORECASE):
                signs.append(f"stderr: {line.strip()}")
        return signs


def open_call(shell, titles, name, features="", delay=None):
    """Opens "/call" from the main page. Returns the call page and its window,
    found by the page's title "E2E call <name>"."""
    url = f"/call?name={name}" + (f"&delay={delay}" if delay else "")
    assert shell.main.open(url, features), f"window.open({url!r}) gave the page null"
    page = shell.wait_page("call", url=APP_ORIGIN + url)
    windows = wait_until(lambda: titles.windows_with(f"E2E call {name}"), 10,
                         lambda: f"a window titled 'E2E call {name}' ({titles.describe()}; "
                                 f"on screen: {shell.x.top_level_titles()})")
    assert len(windows) == 1, f"several windows titled 'E2E call {name}'"
    return page, windows[0]


def find_binary():
    value = os.environ.get("VELMORIN_BINARY")
    return value if value else None


def make_session_dir():
    # Short, so the bus socket path stays well under the unix socket limit.
    return Path(tempfile.mkdtemp(prefix="velmorin-e2e-"))


def remove_session_dir(path):
    shutil.rmtree(path, ignore_errors=True)


# --- Notification servers ----------------------------------------------------------------------

NOTIFY_SERVER = HERE / "notify_server.py"
NOTIFICATIONS_NAME = "org.freedesktop.Notifications"


def _bus_connection(address):
    """A connection of the suite's own to the private bus, for plain method
    calls (no main loop needed). dbus-python is imported here so that the
    rest of the suite does not depend on it."""
    import dbus.bus
    return dbus.bus.BusConnection(address)


class NotificationServer:
    """Our recording server (notify_server.py) on the private bus: what the
    shell asked of it, and its control interface to click and dismiss.

    It must own its name before the shell starts: the page asks for the
    permission as soon as its document starts."""

    CONTROL_NAME = "org.velmorin.TestNotifications"
    CONTROL_PATH = "/org/velmorin/TestNotifications"

    def __init__(self, folder, bus_address, capabilities=None):
        self.record = folder / "notifications.jsonl"
        self.log_path = folder / "notify-server.log"
        self.log = open(self.log_path, "wb")
        args = [PYTHON, str(NOTIFY_SERVER), str(self.record)]
        if capabilities is not None:
            args += ["--capabilities", ",".join(capabilities)]
        # Not tied to the suite with a death signal: the suite has threads by
        # now. It ends with the private bus all the same, which dies with us.
        self.proc = subprocess.Popen(args, env=dict(os.environ,
                                                    DBUS_SESSION_BUS_ADDRESS=bus_address),
                                     stdout=subprocess.PIPE, stderr=self.log,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        _popen_pids.add(self.proc.pid)
        self.paused = False
        try:
            if _read_line(self.proc.stdout.fileno(), 15, "notify_server.py") != "ready":
                raise RuntimeError("notify_server.py said something other than ready")
            self.bus = _bus_connection(bus_address)
        except Exception:
            self.stop()
            raise

    def records(self, method=None):
        """Every call the server received, oldest first, or only those of one method."""
        try:
            lines = self.record.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []
        found = [json.loads(line) for line in lines if line.strip()]
        return [r for r in found if method is None or r.get("method") == method]

    def notifies(self):
        return self.records("Notify")

    def closed_ids(self):
        return [r["id"] for r in self.records("CloseNotification")]

    def notify_for(self, summary):
        """The one Notify whose summary is `summary`."""
        found = [r for r in self.notifies() if r["summary"] == summary]
        assert len(found) == 1, f"{len(found)} notifications titled {summary!r}: {self.describe()}"
        return found[0]

    def wait_for(self, predicate, what, timeout=10):
        return wait_until(lambda: predicate(self.records()), timeout,
                          lambda: f"{what} (server saw: {self.describe()})")

    def _control(self, method, *args):
        proxy = self.bus.get_object(self.CONTROL_NAME, self.CONTROL_PATH, introspect=False)
        return proxy.get_dbus_method(method, self.CONTROL_NAME)(*args)

    def click(self, notification_id):
        """ActivationToken, then ActionInvoked "default", as a click on the notification."""
        self._control("Click", notification_id)

    def invoke(self, notification_id, action, token):
        """ActionInvoked with any action; no ActivationToken when the token is empty."""
        self._control("Invoke", notification_id, action, token)

    def dismiss(self, notification_id):
        self._control("Dismiss", notification_id)

    def live(self):
        """The ids still on screen, oldest first."""
        return [int(i) for i in self._control("Live")]

    def pause(self):
        """Stops the process: it keeps its name but answers nothing."""
        os.kill(self.proc.pid, signal.SIGSTOP)
        self.paused = True

    def describe(self):
        lines = [json.dumps(r, ensure_ascii=False) for r in self.records()]
        return "\n".join(lines) if lines else "nothing"

    def stop(self):
        if self.paused:
            os.kill(self.proc.pid, signal.SIGCONT)
            self.paused = False
        _stop_process(self.proc)
        _popen_pids.discard(self.proc.pid)
        if getattr(self, "bus", None) is not None:
            self.bus.close()
            self.bus = None
        self.proc.stdout.close()
        self.log.close()


class Dunst:
    """The real dunst on the private bus and X server, with a config file of
    the suite's."""

    def __init__(self, folder, env, config):
        self.env = dict(env)
        self.log_path = folder / "dunst.log"
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(["dunst", "-config", str(config)], env=self.env,
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        _popen_pids.add(self.proc.pid)
        self.bus = None
        try:
            self.bus = _bus_connection(self.env["DBUS_SESSION_BUS_ADDRESS"])
            wait_until(lambda: self.proc.poll() is not None or
                       self.bus.name_has_owner(NOTIFICATIONS_NAME), 15,
                       "dunst to own org.freedesktop.Notifications")
            if self.proc.poll() is not None:
                raise RuntimeError(f"dunst ended with code {self.proc.returncode}: "
                                   f"{self.output()}")
        except Exception:
            self.stop()
            raise

    def ctl(self, *args):
        """dunstctl's answer on standard output; raises when it fails."""
        done = subprocess.run(["dunstctl", *args], env=self.env, capture_output=True, text=True,
                              timeout=10)
        if done.returncode != 0:
            raise AssertionError(f"dunstctl {' '.join(args)} failed: {done.stderr.strip()}")
        return done.stdout.strip()

    def output(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stop(self):
        _stop_process(self.proc)
        _popen_pids.discard(self.proc.pid)
        if self.bus is not None:
            self.bus.close()
            self.bus = None
        self.log.close()
