"""The main window and the secondary windows the pages open."""

import struct
import subprocess
import time

from harness import CALL_TITLE, PRODUCT, open_call, wait_until

SWATCH = "#1E6BD6"  # the block of colour on index.html, 240 × 120 pixels


def test_main_window_is_built_from_the_configuration(shell, x):
    assert x.title(shell.main_window) == PRODUCT
    assert x.is_mapped(shell.main_window)
    # 1280 × 800, centred on the 1600 × 1000 screen, never smaller than 720 × 480.
    assert x.geometry(shell.main_window) == (160, 100, 1280, 800)
    assert x.min_size(shell.main_window) == (720, 480)


def test_call_windows_take_the_shell_title_then_their_page_title(shell, x, titles, e2e):
    # The slow answer keeps the new window on its first title for a while.
    assert shell.main.open("/call?name=1&delay=1.5", "width=640,height=560")
    first = wait_until(lambda: [w for w in titles.windows_with(CALL_TITLE)
                                if w != shell.main_window], 5,
                       lambda: f"a window titled {CALL_TITLE!r} ({titles.describe()}; "
                               f"on screen: {x.top_level_titles()})")
    assert len(first) == 1
    call_window = first[0]
    assert not e2e.state.find_reports(lambda r: r.get("role") == "call"), \
        "the call page loaded before its window was seen"

    call = shell.wait_page("call")
    wait_until(lambda: x.title(call_window) == "E2E call 1", 5,
               "the call window to take its page's title")
    assert titles.titles(call_window)[0] == CALL_TITLE
    call.run('document.title = "Weekly sync — 5 people"; return true;')
    wait_until(lambda: x.title(call_window) == "Weekly sync — 5 people", 5,
               "the call window to follow its page's title")

    assert x.is_mapped(call_window)
    assert x.geometry(call_window)[2:] == (640, 560)
    assert x.min_size(call_window) == (400, 480)

    second, second_window = open_call(shell, titles, "2", delay=0.5)
    assert second_window not in (call_window, shell.main_window)
    assert titles.titles(second_window)[0] == CALL_TITLE
    assert second.invoke("ping", {"nonce": "second"}) == "pong:second"
    assert call.invoke("ping", {"nonce": "first"}) == "pong:first"
    assert x.is_mapped(shell.main_window)


def test_focus_window_brings_the_calling_window_forward(shell, x, titles, decoy):
    # Plain Xvfb has no window manager, so _NET_ACTIVE_WINDOW is unsupported
    # and active_window() reads the X input focus instead.
    call, call_window = open_call(shell, titles, "1")
    # A new window is shown focused; only then can the decoy take the focus for good.
    wait_until(lambda: x.active_window() == call_window, 5, "the new call window to be focused")

    decoy.take_focus()
    assert x.active_window() == decoy.id
    assert call.invoke("focus_window") is None
    wait_until(lambda: x.active_window() == call_window, 5,
               "the call window to take the focus after its own focus_window")
    assert x.is_mapped(shell.main_window)

    decoy.take_focus()
    assert shell.main.invoke("focus_window") is None
    wait_until(lambda: x.active_window() == shell.main_window, 5,
               "the main window to take the focus after its focus_window")
    assert x.is_mapped(call_window)


def test_blob_address_opens_a_view_window_titled_by_its_document(shell, x, titles, run):
    opened = shell.main.run(
        'const url = URL.createObjectURL(new Blob(["<title>Doc</title><p>hi</p>"], '
        '{type: "text/html"})); window.__e2eView = window.open(url); '
        "return window.__e2eView !== null;")
    assert opened is True
    # A generous wait: on a loaded machine the view's first paint can be slow.
    view = wait_until(lambda: [w for w in titles.windows_with("Doc")
                               if w != shell.main_window], 20,
                      lambda: f"a window titled 'Doc' ({titles.describe()}; "
                              f"on screen: {x.top_level_titles()})")
    assert len(view) == 1
    history = titles.titles(view[0])
    assert history[0] == PRODUCT and history[-1] == "Doc", history
    assert x.is_mapped(view[0])
    assert run.recorder.addresses() == []


def test_user_close_of_a_call_window_lets_its_page_close_it(shell, x, titles):
    call, call_window = open_call(shell, titles, "1")
    wait_until(lambda: x.is_mapped(call_window), 5, "the call window to map")
    x.close(call_window)
    wait_until(lambda: x.map_state(call_window) is None, 5,
               "the call window to disappear after the user closed it")

    # A page that ignores the request still loses its window, 3 s later.
    stubborn, stubborn_window = open_call(shell, titles, "2")
    wait_until(lambda: x.is_mapped(stubborn_window), 5, "the second call window to map")
    assert stubborn.run("window.close = () => {}; return true;") is True
    x.close(stubborn_window)
    time.sleep(1.5)
    assert x.is_mapped(stubborn_window), "the window went before its page had 3 s"
    wait_until(lambda: x.map_state(stubborn_window) is None, 5,
               "the call window to disappear 3 s after the user closed it")

    assert x.is_mapped(shell.main_window)
    assert shell.main.invoke("ping", {"nonce": "after"}) == "pong:after"


def swatch_pixels(path):
    histogram = subprocess.run(["convert", str(path), "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, timeout=30, check=True).stdout
    counts = [int(line.split(":")[0]) for line in histogram.splitlines() if SWATCH in line]
    return counts[0] if counts else 0


def test_screenshot_of_the_main_window_shows_the_page(shell, x, run):
    path = run.folder / "main-window.png"

    # The first frame may still be on its way when the page reports its load.
    def painted():
        x.screenshot(shell.main_window, path)
        return swatch_pixels(path) >= 240 * 120 * 0.9
    wait_until(painted, 10, "the page's colour block to show in a screenshot", interval=0.5)

    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == x.geometry(shell.main_window)[2:]
