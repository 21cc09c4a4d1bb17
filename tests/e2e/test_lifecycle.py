"""Closing hides the main window; one instance per user; a clean end."""

import os
import signal
import subprocess
import time

from harness import wait_until

VISIBILITY = "return document.visibilityState;"


def test_closing_main_hides_it_and_a_second_launch_shows_it(shell, run, x):
    assert shell.main.run(VISIBILITY) == "visible"
    x.close(shell.main_window)
    wait_until(lambda: x.map_state(shell.main_window) == "IsUnMapped", 5,
               "the main window to hide after the user closed it")
    wait_until(lambda: shell.main.run(VISIBILITY) == "hidden", 5, "the page to be hidden")
    time.sleep(0.5)
    assert shell.running(), "closing the main window ended the shell"

    second = subprocess.run([shell.binary], env=shell.env, capture_output=True, text=True,
                            timeout=15)
    run.extra_output.append(f"--- second launch (code {second.returncode}) ---\n"
                            f"{second.stdout}\n{second.stderr}")
    assert second.returncode == 0

    wait_until(lambda: x.is_mapped(shell.main_window), 5,
               "the main window to show again after a second launch")
    wait_until(lambda: shell.main.run(VISIBILITY) == "visible", 5, "the page to be visible")
    # The same document: the window came back, nothing reloaded.
    assert shell.main.run("return window.__e2ePage;") == shell.main.id
    assert shell.running()


def test_sigterm_ends_the_shell_with_code_0(shell):
    os.kill(shell.pid, signal.SIGTERM)
    assert shell.proc.wait(10) == 0
