"""The machinery the page-level benchmarks share: the bench's page server on the
application address, the programs under test (the shell, the bare WebKitGTK
window, Chromium) each on its own X server and session bus with private HOME and
XDG folders, the memory of a process tree, and the printing of medians and ratios.

The X server, the session bus, the fresh environment and the recording
notification server are the end-to-end suite's own (tests/e2e/harness.py).
Runs under Debian's /usr/bin/python3, which has python3-xlib and python3-dbus."""

import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types
import importlib.util
from http import HTTPStatus
from http.server import ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402

APP_PORT = 5173
APP_URL = f"http://127.0.0.1:{APP_PORT}/"
PAGE_SCRIPT = (HERE / "page" / "bench.js").read_text(encoding="utf-8")
QUIET_PAGE = HERE / "page" / "quiet.html"


def _load_demo_server():
    found = importlib.util.spec_from_file_location("velmorin_demo_server",
                                                   ROOT / "demo" / "server.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


demo = _load_demo_server()


# --- The page server ------------------------------------------------------------------------


class PageServer:
    """The demo's stand-in messenger on 127.0.0.1:5173 (so the shell takes it for its
    application), with the bench script inline in the page's head and three routes:
      POST /__bench/loaded   the page's load event: arrival noted on CLOCK_MONOTONIC
      GET  /__bench/control  long poll for code to run (410 when control is off)
      POST /__bench/result   what that code returned
    `page` is "demo" (the demo's index page) or "quiet" (bench/page/quiet.html)."""

    def __init__(self, page="demo", control=True, isolated=False):
        self.page = page
        # Cross-origin isolation gives the page a finer performance.now().
        self.isolation = ({"Cross-Origin-Opener-Policy": "same-origin",
                           "Cross-Origin-Embedder-Policy": "require-corp"} if isolated else {})
        self.control = control
        self.cond = threading.Condition()
        self.loads = []       # (monotonic arrival, report)
        self.queues = {}      # page id -> [command]
        self.results = {}     # command id -> result
        self.next_id = 0
        self.closed = False
        owner = self

        class Handler(demo.DemoHandler):
            def log_message(self, *args):
                pass

            def _index(self):
                if owner.page == "quiet":
                    html = QUIET_PAGE.read_text(encoding="utf-8")
                else:
                    html = (Path(demo.WWW_DIR) / "index.html").read_text(encoding="utf-8")
                html = html.replace("</head>", "<script>" + PAGE_SCRIPT + "</script>\n</head>", 1)
                self._send_bytes(HTTPStatus.OK, html.encode("utf-8"), "text/html; charset=utf-8",
                                owner.isolation)

            def _route_get(self):
                path = self.path.split("?", 1)[0]
                if path in ("/", "/index.html"):
                    return self._index()
                if path == "/__bench/control":
                    if not owner.control:
                        return self._send_bytes(HTTPStatus.GONE, b"", "text/plain")
                    page = self.path.partition("page=")[2]
                    command = owner._take(page, 5.0)
                    if command is None:
                        return self._send_no_content()
                    return self._send_json(HTTPStatus.OK, command)
                return super()._route_get()

            def _route_post(self):
                path = self.path.split("?", 1)[0]
                if path == "/__bench/loaded":
                    arrived = time.monotonic()
                    body = self._bench_body()
                    owner._loaded(arrived, body)
                    return self._send_no_content()
                if path == "/__bench/result":
                    owner._result(self._bench_body())
                    return self._send_no_content()
                return super()._route_post()

            def _bench_body(self):
                length = int(self.headers.get("Content-Length") or 0)
                try:
                    return json.loads(self.rfile.read(length) or b"{}")
                except ValueError:
                    return {}

        class Server(ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            handle_error = demo.DemoServer.handle_error

        try:
            self.server = Server(("127.0.0.1", APP_PORT), Handler)
        except OSError as e:
            raise SystemExit(f"bench: 127.0.0.1:{APP_PORT} is taken ({e}); stop the demo or run "
                             "the bench in a network namespace of its own (bench/run_all.sh "
                             "does so when it can)")
        self.server.release_dir = None
        self.server.store = demo.MessageStore()
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()
        self.server.shutdown()
        self.server.server_close()

    def _loaded(self, arrived, body):
        with self.cond:
            self.loads.append((arrived, body))
            self.cond.notify_all()

    def _result(self, body):
        with self.cond:
            self.results[body.get("id")] = body
            self.cond.notify_all()

    def _take(self, page, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.closed:
                waiting = self.queues.get(page)
                if waiting:
                    return waiting.pop(0)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
        return None

    def wait_load(self, since, timeout=60.0, alive=None):
        """The first load report that arrived after `since`: (arrival, report)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for arrived, report in self.loads:
                    if arrived >= since:
                        return arrived, report
                if alive is not None and not alive():
                    raise RuntimeError("the program ended before its page loaded")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"no page load within {timeout} s")
                self.cond.wait(min(left, 0.5))

    def run(self, page, code, timeout=120.0):
        """Runs `code` as the body of an async function in the page; returns its value."""
        with self.cond:
            self.next_id += 1
            command = {"id": self.next_id, "code": code}
            self.queues.setdefault(page, []).append(command)
            self.cond.notify_all()
            deadline = time.monotonic() + timeout
            while command["id"] not in self.results:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"the page did not answer within {timeout} s: {code[:80]}")
                self.cond.wait(left)
            result = self.results.pop(command["id"])
        if not result.get("ok"):
            raise RuntimeError(f"the page's code failed: {result.get('value')}")
        return result.get("value")


# --- Programs under test -------------------------------------------------------------------------


def build_dir():
    value = os.environ.get("VELMORIN_BUILD_DIR")
    if not value:
        raise SystemExit("bench: set VELMORIN_BUILD_DIR to the build folder (make bench does)")
    return Path(value).resolve()


def chromium_binary():
    for name in ("chromium", "chromium-browser"):
        for folder in os.environ.get("PATH", "/usr/bin").split(":"):
            candidate = Path(folder) / name
            if candidate.is_file() and os.access(candidate, os.X_OK):
                return str(candidate)
    return None


def command_for(kind, folder):
    """The command line of one program under test."""
    build = build_dir()
    if kind == "shell":
        return [str(build / "velmorin")]
    if kind == "bare":
        return [str(build / "bench" / "velmorin_bare_webview"), APP_URL]
    if kind == "chromium":
        binary = chromium_binary()
        if binary is None:
            raise SystemExit("bench: chromium is not installed (apt-get install chromium)")
        args = [binary, f"--app={APP_URL}", f"--user-data-dir={folder / 'chromium-profile'}",
                "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-gpu", "--window-size=1280,800"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        return args
    raise ValueError(kind)


def _descendants(pid):
    out, todo = [], [pid]
    while todo:
        current = todo.pop()
        for task in Path(f"/proc/{current}/task").glob("*"):
            try:
                kids = [int(p) for p in (task / "children").read_text().split()]
            except OSError:
                continue
            out += kids
            todo += kids
    return out


def _children_of_us():
    # Direct children only: orphans of ours land here too, as we are their subreaper.
    return set(harness._children(os.getpid()))


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def rollup_kib(pid):
    """(PSS, anonymous) of one process from smaps_rollup, in KiB ((0, 0) when it is
    gone). PSS, and even USS, move when another program on the machine maps or unmaps
    the same libraries (a test run elsewhere starting WebKit); the anonymous memory
    (heap, stacks, JIT, private mappings) is the process's own and does not."""
    pss = anon = 0
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
            elif line.startswith("Anonymous:"):
                anon = int(line.split()[1])
    except (OSError, ValueError):
        pass
    return pss, anon


def pss_kib(pid):
    """PSS of one process from smaps_rollup, in KiB (0 when it is gone)."""
    return rollup_kib(pid)[0]


class Program:
    """One program under test on an X server and session bus of its own, with fresh
    HOME and XDG folders. Everything it starts counts as its tree, helpers that
    left their parent included (the bench is their subreaper)."""

    def __init__(self, kind, notifications=False, extra_env=None):
        self.kind = kind
        self.folder = Path(tempfile.mkdtemp(prefix=f"velmorin-bench-{kind}-"))
        self.stack = []
        try:
            self.xvfb = harness.Xvfb(self.folder)
            self.stack.append(self.xvfb.stop)
            self.bus = harness.SessionBus(self.folder)
            self.stack.append(self.bus.stop)
            session = types.SimpleNamespace(display=self.xvfb.display,
                                            xauthority=self.xvfb.xauthority,
                                            bus_address=self.bus.address)
            self.env, _ = harness.make_environment(self.folder / "env", session)
            self.env.update(extra_env or {})
            self.notify = None
            if notifications:
                self.notify = harness.NotificationServer(self.folder, self.bus.address)
                self.stack.append(self.notify.stop)
            self.infrastructure = _children_of_us()
            self.command = command_for(kind, self.folder)
            self.log = open(self.folder / "program.log", "wb")
            self.started = None
            self.proc = None
        except BaseException:
            self.close()
            raise

    def start(self):
        """Spawns the program; returns the monotonic time taken just before."""
        self.started = time.monotonic()
        self.proc = subprocess.Popen(self.command, env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        return self.started

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def tree(self):
        """The program's process and every helper it started that is still there."""
        if self.proc is None:
            return []
        pids = [self.proc.pid] + _descendants(self.proc.pid)
        for pid in _children_of_us() - self.infrastructure - {self.proc.pid}:
            pids += [pid] + _descendants(pid)
        return [p for p in dict.fromkeys(pids) if Path(f"/proc/{p}").exists()
                and _state(p) != "Z"]

    def tree_pss_kib(self):
        """{pid: (comm, PSS KiB)} over the whole tree."""
        return {pid: (comm(pid), pss_kib(pid)) for pid in self.tree()}

    def tree_memory_kib(self):
        """{pid: (comm, PSS KiB, anonymous KiB)} over the whole tree."""
        return {pid: (comm(pid),) + rollup_kib(pid) for pid in self.tree()}

    def stop(self):
        if self.proc is None:
            return
        pids = self.tree()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(8)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        deadline = time.monotonic() + 5
        for pid in pids:
            while _state(pid) not in (None, "Z") and time.monotonic() < deadline:
                time.sleep(0.05)
            if _state(pid) not in (None, "Z"):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        harness.reap_orphans()
        self.proc = None

    def close(self):
        try:
            self.stop()
        finally:
            while self.stack:
                try:
                    self.stack.pop()()
                except Exception:
                    pass
            if hasattr(self, "log"):
                self.log.close()
            subprocess.run(["rm", "-rf", str(self.folder)], check=False)

    def output(self):
        try:
            return (self.folder / "program.log").read_text(errors="replace")[-4000:]
        except OSError:
            return ""

    def x11(self):
        """A view of this program's X server (to close its window)."""
        os.environ["XAUTHORITY"] = str(self.xvfb.xauthority)
        return harness.X11(self.xvfb.display)

    def close_main_window(self):
        """What a window manager sends when the user closes the program's window:
        the one mapped top-level window that takes WM_DELETE_WINDOW."""
        x = self.x11()
        try:
            for window in x.root.query_tree().children:
                attrs = window.get_attributes()
                if attrs.map_state != 2:  # IsViewable
                    continue
                for child in [window] + list(window.query_tree().children):
                    protocols = child.get_wm_protocols() or []
                    if x.WM_DELETE_WINDOW in protocols:
                        x.close(child.id)
                        break
            harness.wait_until(lambda: not any(
                w.get_attributes().map_state == 2 and w.get_wm_protocols()
                for w in x.root.query_tree().children), 10, "the window to hide")
        finally:
            x.close_display()


def _state(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def setup():
    """Once per bench process: collect the helpers that outlive their parents."""
    harness.become_subreaper()


# --- Numbers -------------------------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(p * (len(ordered) - 1)))))
    return ordered[index]


def mib(kib):
    return kib / 1024.0


def verdict(ok):
    return "met" if ok else "MISSED"


def table(rows, header):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = "  ".join(str(h).ljust(w) for h, w in zip(header, widths))
    out = [line, "  ".join("-" * w for w in widths)]
    for row in rows:
        out.append("  ".join(str(c).ljust(w) for c, w in zip(row, widths)))
    return "\n".join(out)


def runs_from_env(default):
    quick = os.environ.get("BENCH_QUICK") == "1"
    value = int(os.environ.get("BENCH_RUNS", "5" if quick else str(default)))
    if value < 5:
        raise SystemExit("bench: at least 5 runs, for a median worth reading")
    return value
