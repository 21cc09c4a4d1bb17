"""Fixtures of the end-to-end suite: the real shell binary under Xvfb on a
private session bus, loading its pages from a local test server.

Run with Debian's python: VELMORIN_BINARY=build/velmorin /usr/bin/python3 -m pytest -q tests/e2e
"""

import os

import pytest

import harness


def restore_environment(name, value):
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


def pytest_collection_modifyitems(config, items):
    if harness.find_binary():
        return
    skip = pytest.mark.skip(reason="VELMORIN_BINARY is not set: the end-to-end tests need the "
                                   "built shell (VELMORIN_BINARY=build/velmorin)")
    for item in items:
        item.add_marker(skip)


class Session:
    """The services every test shares: X server, session bus, page servers."""

    def __init__(self, folder):
        self.folder = folder
        self.stack = [harness.reap_orphans]
        harness.become_subreaper()
        try:
            harness.check_handler_environment(folder / "handler-probe")
            self.xvfb = harness.Xvfb(folder)
            self.stack.append(self.xvfb.stop)
            self.display = self.xvfb.display
            self.xauthority = self.xvfb.xauthority
            # Our own X clients (python3-xlib, xdotool, import) need the cookie too.
            previous = os.environ.get("XAUTHORITY")
            os.environ["XAUTHORITY"] = str(self.xauthority)
            self.stack.append(lambda: restore_environment("XAUTHORITY", previous))
            self.bus = harness.SessionBus(folder)
            self.stack.append(self.bus.stop)
            self.bus_address = self.bus.address
            self.servers = harness.PageServers()
            self.stack.append(self.servers.stop)
            self.state = self.servers.state
            self.foreign_origin = self.servers.foreign_origin
            self.foreign_port = self.servers.foreign_port
            self.x = harness.X11(self.display)
            self.stack.append(self.x.close_display)
        except BaseException:
            self.close()
            raise

    def close(self):
        while self.stack:
            self.stack.pop()()


@pytest.fixture(scope="session")
def e2e():
    folder = harness.make_session_dir()
    try:
        session = Session(folder)
    except BaseException:
        harness.remove_session_dir(folder)
        raise
    yield session
    session.close()
    harness.remove_session_dir(folder)


class Run:
    """One test's environment and the shells it launched."""

    def __init__(self, session, folder):
        self.session = session
        self.folder = folder
        self.env, self.recorder = harness.make_environment(folder, session)
        self.shells = []
        self.extra_output = []

    def launch(self, env=None, wait=True):
        """Starts the shell; by default waits until its main page has loaded."""
        full_env = dict(self.env, **(env or {}))
        name = "shell" if not self.shells else f"shell{len(self.shells) + 1}"
        shell = harness.Shell(harness.find_binary(), full_env, self.folder,
                              self.session.state, self.session.x, name)
        self.shells.append(shell)
        if wait:
            shell.wait_started()
        return shell

    def failure_screenshot(self):
        """The whole screen at the moment of a failure, for the reader."""
        path = self.folder / "failure-screen.png"
        try:
            self.session.x.screenshot("root", path)
        except Exception as e:  # the report must not fail for want of a picture
            return f"\n--- no screenshot: {e} ---"
        return f"\n--- screen at the failure: {path} ---"

    def output(self):
        parts = [shell.output() for shell in self.shells] + self.extra_output
        reports = self.session.state.find_reports(lambda r: True)
        parts.append("--- page reports ---\n" + "\n".join(str(r) for r in reports))
        parts.append("--- system handler ---\n" + "\n".join(self.recorder.addresses()))
        return "\n".join(parts)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    run = getattr(item, "_velmorin_run", None)
    if run is not None and report.failed:
        report.sections.append(("velmorin shell output", run.output() + run.failure_screenshot()))
    server = getattr(item, "_velmorin_notify_server", None)
    if server is not None and report.failed:
        report.sections.append(("notification server calls", server.describe()))


@pytest.fixture
def run(e2e, tmp_path, request):
    e2e.state.reset()
    current = Run(e2e, tmp_path)
    request.node._velmorin_run = current
    yield current
    crashes = []
    for shell in current.shells:
        shell.stop()
        crashes += [f"{shell.name}: {sign}" for sign in shell.crash_signs()]
    if crashes:
        pytest.fail("the shell did not end cleanly:\n" + "\n".join(crashes), pytrace=False)


@pytest.fixture
def shell(run):
    """A running shell whose main page has loaded."""
    return run.launch()


@pytest.fixture
def x(e2e):
    return e2e.x


@pytest.fixture
def titles(e2e):
    watcher = harness.TitleWatcher(e2e.display)
    yield watcher
    watcher.stop()


@pytest.fixture
def decoy(e2e):
    window = e2e.x.decoy()
    yield window
    window.close()


@pytest.fixture
def notify_server(e2e, run, tmp_path, request):
    """Our recording notification server, on the bus before any shell starts.
    Parametrize it indirectly with a list of capabilities to change what
    GetCapabilities answers (default: body, actions, body-markup)."""
    capabilities = getattr(request, "param", None)
    server = harness.NotificationServer(tmp_path, e2e.bus_address, capabilities)
    request.node._velmorin_notify_server = server
    yield server
    # The shells end first, so their exit withdrawal still reaches this server.
    for shell in run.shells:
        shell.stop()
    server.stop()
