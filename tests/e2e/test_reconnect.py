"""The main page that failed to load for want of a network loads again once
the network returns, and never in a loop while the server itself fails."""

import os
import subprocess
import time
from pathlib import Path

import pytest

from harness import APP_PORT, wait_until

HERE = Path(__file__).resolve().parent


class Network:
    """The stand-in network manager on the private bus, which the shell's
    network monitor reads as the system bus."""

    def __init__(self, folder, bus_address):
        fifo = folder / "network-control"
        os.mkfifo(fifo)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "network_manager.py"), str(fifo)],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address),
            stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().strip()
        assert ready == "ready", f"the network manager did not start: {ready!r}"
        self.control = open(fifo, "w")
        self.env = {"DBUS_SYSTEM_BUS_ADDRESS": bus_address,
                    "GIO_USE_NETWORK_MONITOR": "networkmanager"}

    def set(self, mode):
        self.control.write(mode + "\n")
        self.control.flush()

    def stop(self):
        self.control.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def network(run):
    manager = Network(run.folder, run.session.bus_address)
    yield manager
    manager.stop()


def test_the_main_page_loads_again_once_when_the_network_returns(run, network, e2e):
    state = e2e.state

    def page_requests():
        return len(state.requested(APP_PORT, "/"))

    def stays(count, seconds, what):
        time.sleep(seconds)
        assert page_requests() == count, what

    # The server is unreachable while the network is up: WebKit's error page,
    # and no retries of our own.
    state.drop("/")
    shell = run.launch(env=network.env, wait=False)
    wait_until(lambda: page_requests() > 0, 20, "the main page to be asked for")
    stays(page_requests(), 3, "the shell retried while the network was up")

    # The network drops and returns, the server still fails: one attempt only.
    network.set("offline")
    time.sleep(1)
    before = page_requests()
    network.set("online")
    wait_until(lambda: page_requests() > before, 10, "a new attempt when the network returned")
    stays(page_requests(), 3, "the shell kept retrying a failing server")
    network.set("online")
    stays(page_requests(), 2, "the shell retried without the network going away first")

    # It drops again, the server comes back meanwhile: the page loads on return.
    network.set("offline")
    time.sleep(1)
    state.drop("/", False)
    stays(page_requests(), 1, "the shell loaded the page while offline")
    network.set("online")
    shell.wait_started()
    assert shell.main.run("return location.href;") == f"http://127.0.0.1:{APP_PORT}/"
