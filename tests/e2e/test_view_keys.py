"""What a browser's view answers itself: zoom, reload, find in page, print and
full screen, in the main window and in the windows the pages open."""

import re
import select
import subprocess
import threading
import time

from Xlib import X, Xatom, display, error as xerror

from harness import APP_ORIGIN, APP_PORT, open_call, wait_until

# The main window's inner width at 100 %; a page at zoom z sees width / z.
MAIN_WIDTH = 1280


def focus(x, wid):
    """Gives the window the X input focus, as a click on it would."""
    done = x._tool("xdotool", "windowfocus", "--sync", str(wid))
    assert done.returncode == 0, f"xdotool windowfocus failed: {done.stderr}"
    time.sleep(0.2)


def press(x, *keys):
    done = x._tool("xdotool", "key", "--delay", "80", *keys)
    assert done.returncode == 0, f"xdotool key failed: {done.stderr}"


def type_text(x, text):
    done = x._tool("xdotool", "type", "--delay", "60", text)
    assert done.returncode == 0, f"xdotool type failed: {done.stderr}"


def inner_width(page):
    return page.run("return window.innerWidth;")


def wait_width(page, width, what):
    wait_until(lambda: inner_width(page) == width, 5,
               lambda: f"{what}: innerWidth {width} (it is {inner_width(page)})")


def open_keys_page(shell, page="/keys-page"):
    role = "find" if page.startswith("/find-") else "keys"
    shell.main.navigate(page)
    return shell.wait_page(role, url=APP_ORIGIN + page)


class WindowManagerStandIn:
    """Plain Xvfb has no window manager, so nobody answers a window's
    _NET_WM_STATE requests. This records them and, like a window manager,
    puts the window into full screen (the whole 1600 × 1000 screen) and back."""

    def __init__(self, x11):
        self.d = display.Display(x11.display_name)
        self.d.set_error_handler(lambda *args: None)
        self.NET_WM_STATE = self.d.intern_atom("_NET_WM_STATE")
        self.FULLSCREEN = self.d.intern_atom("_NET_WM_STATE_FULLSCREEN")
        self.root = self.d.screen().root
        self.lock = threading.Lock()
        self.requests = []
        self.saved = {}
        self.stopping = False
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.thread = threading.Thread(target=self._run, daemon=True, name="wm-stand-in")
        self.thread.start()

    def _answer(self, wid, action):
        """Action 1 adds the state, 0 removes it; a repeated request (the
        toolkit and the engine may both ask) changes nothing."""
        window = self.d.create_resource_object("window", wid)
        if action == 1 and wid not in self.saved:
            geometry = window.get_geometry()
            self.saved[wid] = (geometry.x, geometry.y, geometry.width, geometry.height)
            window.change_property(self.NET_WM_STATE, Xatom.ATOM, 32, [self.FULLSCREEN])
            window.configure(x=0, y=0, width=1600, height=1000)
        elif action == 0 and wid in self.saved:
            window.change_property(self.NET_WM_STATE, Xatom.ATOM, 32, [])
            x, y, width, height = self.saved.pop(wid)
            window.configure(x=x, y=y, width=width, height=height)
        self.d.sync()

    def _run(self):
        while not self.stopping:
            select.select([self.d.fileno()], [], [], 0.1)
            try:
                while self.d.pending_events():
                    event = self.d.next_event()
                    if event.type != X.ClientMessage or event.client_type != self.NET_WM_STATE:
                        continue
                    action, first, second = event.data[1][:3]
                    if self.FULLSCREEN not in (first, second):
                        continue
                    with self.lock:
                        self.requests.append((event.window.id, action))
                    self._answer(event.window.id, action)
            except xerror.XError:
                continue

    def seen(self):
        with self.lock:
            return list(self.requests)

    def stop(self):
        self.stopping = True
        self.thread.join(2)
        self.d.close()


def open_call_from(shell, page, titles, name):
    """A call window opened by `page`, and its X window, found by its title."""
    url = f"/call?name={name}"
    assert page.open(url, "width=640,height=560"), "window.open gave the page null"
    call = shell.wait_page("call", url=APP_ORIGIN + url)
    wid = wait_until(lambda: titles.windows_with(f"E2E call {name}"), 10,
                     lambda: f"a window titled 'E2E call {name}' ({titles.describe()})")[0]
    return call, wid


def page_keys(page):
    return page.run("return window.__e2eKeys;")


def test_zoom_keys_step_through_the_levels_and_back(shell, x, titles, run):
    page = open_keys_page(shell)
    # The closed find bar takes no room from the page.
    assert page.run("return [innerWidth, innerHeight];") == [MAIN_WIDTH, 800]
    focus(x, shell.main_window)
    steps = [
        ("ctrl+plus", 1.10),
        ("ctrl+equal", 1.25),
        ("ctrl+KP_Add", 1.50),
        ("ctrl+0", 1.00),
        ("ctrl+minus", 0.90),
        ("ctrl+KP_Subtract", 0.80),
        ("ctrl+minus", 0.67),
        ("ctrl+KP_0", 1.00),
    ]
    for key, level in steps:
        press(x, key)
        wait_width(page, int(MAIN_WIDTH / level), f"{key} to zoom to {level:.0%}")

    # The page gets every other key, and none of the zoom keys.
    press(x, "ctrl+b")
    wait_until(lambda: "b" in page_keys(page), 5, "Ctrl+B to reach the page")
    assert not {"+", "=", "-", "0"} & set(page_keys(page)), page_keys(page)

    # Each window has its own zoom: a call window starts at 100 % and
    # zooms without touching the main window.
    press(x, "ctrl+plus")
    wait_width(page, int(MAIN_WIDTH / 1.10), "the main window at 110 %")
    call, call_window = open_call_from(shell, page, titles, "zoom")
    assert inner_width(call) == 640
    focus(x, call_window)
    press(x, "ctrl+minus")
    wait_width(call, int(640 / 0.90), "the call window at 90 %")
    assert inner_width(page) == int(MAIN_WIDTH / 1.10)

    # A reload keeps the window's zoom; the next launch starts at 100 %.
    page.run("setTimeout(() => location.reload(), 100); return true;")
    assert inner_width(shell.wait_page("keys")) == int(MAIN_WIDTH / 1.10)
    shell.stop()
    again = run.launch(wait=False)
    again.known_pages |= shell.known_pages
    assert inner_width(again.wait_started().main) == MAIN_WIDTH


def test_ctrl_wheel_zooms_and_the_plain_wheel_does_not(shell, x):
    page = open_keys_page(shell)
    focus(x, shell.main_window)
    left, top, width, height = x.geometry(shell.main_window)
    assert x._tool("xdotool", "mousemove", str(left + width // 2),
                   str(top + height // 2)).returncode == 0

    def wheel(button, ctrl):
        args = ["xdotool"] + (["keydown", "ctrl"] if ctrl else [])
        args += ["click", str(button)] + (["keyup", "ctrl"] if ctrl else [])
        assert x._tool(*args).returncode == 0

    wheel(4, ctrl=True)
    wait_width(page, int(MAIN_WIDTH / 1.10), "Ctrl + wheel up to zoom to 110 %")
    wheel(5, ctrl=True)
    wheel(5, ctrl=True)
    wait_width(page, int(MAIN_WIDTH / 0.90), "two notches down to zoom to 90 %")
    wheel(5, ctrl=False)
    time.sleep(0.5)
    assert inner_width(page) == int(MAIN_WIDTH / 0.90)


def test_reload_keys_reload_the_page_and_two_bypass_the_cache(shell, x, e2e):
    page = open_keys_page(shell)
    focus(x, shell.main_window)
    assert page.run("return window.__e2eLoads;") == 1
    for count, key, bypass in ((2, "ctrl+r", False), (3, "F5", False),
                               (4, "ctrl+shift+r", True), (5, "shift+F5", True)):
        press(x, key)
        page = shell.wait_page("keys")
        assert page.run("return window.__e2eLoads;") == count, key
        headers = e2e.state.headers_of(APP_PORT, "/keys-page")[-1]
        asked = headers.get("cache-control", "") + " " + headers.get("pragma", "")
        assert ("no-cache" in asked) == bypass, f"{key}: {headers}"
        # The reloaded document holds the focus for the next key.
        time.sleep(0.3)


def selected(page):
    return page.run("return window.__e2eSelected();")


def wait_selected(page, element_id, what):
    def found():
        now = selected(page)
        return now if now and now.get("id") == element_id else None
    return wait_until(found, 5, lambda: f"{what}: the match in #{element_id} selected "
                                        f"(selection: {selected(page)})")


def test_find_bar_steps_through_the_matches_and_escape_gives_the_page_back(shell, x, run):
    page = open_keys_page(shell, "/find-text")
    focus(x, shell.main_window)
    press(x, "ctrl+f")
    time.sleep(0.4)
    type_text(x, "velvet")
    first = wait_selected(page, "first", "typing to find the first match")
    assert first["text"] == "Velvet"

    # Enter, F3 and Ctrl+G go forward, with Shift back, wrapping at both ends;
    # the search ignores case.
    for key, where in (("Return", "second"), ("Return", "third"), ("Return", "first"),
                       ("shift+Return", "third"), ("F3", "first"), ("shift+F3", "third"),
                       ("ctrl+g", "first"), ("ctrl+shift+g", "third"), ("KP_Enter", "first")):
        press(x, key)
        found = wait_selected(page, where, key)
        assert found["text"].lower() == "velvet"

    run.extra_output.append(f"--- find bar: {x.screenshot('root', run.folder / 'find-bar.png')}")
    # What went into the bar never reached the page.
    assert set(page_keys(page)) <= {"Control", "Shift"}, page_keys(page)

    press(x, "Escape")
    time.sleep(0.4)
    press(x, "q")
    wait_until(lambda: "q" in page_keys(page), 5,
               lambda: f"a key after Escape to reach the page (it saw {page_keys(page)})")
    assert "Escape" not in page_keys(page)

    # Ctrl+F again brings the last search back, selected, so typing replaces it.
    press(x, "ctrl+f")
    time.sleep(0.4)
    type_text(x, "map")
    wait_until(lambda: (selected(page) or {}).get("text") == "map", 5,
               lambda: f"the new search to find 'map' (selection: {selected(page)})")
    type_text(x, "zzq")
    time.sleep(0.6)
    run.extra_output.append(f"--- no match: {x.screenshot('root', run.folder / 'find-none.png')}")
    press(x, "Escape")


def test_a_key_the_page_answers_late_does_not_swallow_a_later_one(shell, x):
    # The page answers the Control of Ctrl+F only once the find bar holds the
    # focus; WebKit then hands that key back to the window, and it must not
    # be lost there, or WebKit drops the next key meant for the page.
    page = open_keys_page(shell, "/find-text?slow-control")
    focus(x, shell.main_window)
    press(x, "ctrl+f")
    wait_until(lambda: page_keys(page) == ["Control"], 5,
               lambda: f"the busy page to see Control (it saw {page_keys(page)})")
    type_text(x, "velvet")
    wait_selected(page, "first", "typing to find the first match")
    press(x, "Escape")
    time.sleep(0.4)
    press(x, "q")
    wait_until(lambda: "q" in page_keys(page), 5,
               lambda: f"the first key after Escape to reach the page (it saw {page_keys(page)})")


def test_find_bar_works_in_a_call_window(shell, x, titles):
    call, call_window = open_call(shell, titles, "find", "width=640,height=560")
    focus(x, call_window)
    press(x, "ctrl+f")
    time.sleep(0.4)
    type_text(x, "phone")
    wait_until(lambda: call.run("return window.getSelection().toString();") == "phone", 5,
               "the call window's find bar to select 'phone'")
    press(x, "Escape")


def test_page_full_screen_fills_the_window_and_escape_leaves_it(shell, x):
    wm = WindowManagerStandIn(x)
    try:
        page = open_keys_page(shell)
        focus(x, shell.main_window)
        press(x, "f")
        wait_until(lambda: page.run("return document.fullscreenElement?.id ?? null;") == "stage",
                   5, "the page's element to go full screen")
        wait_until(lambda: (shell.main_window, 1) in wm.seen(), 5,
                   "the window to ask the window manager for full screen")
        wait_width(page, 1600, "the element to fill the whole screen")
        assert x.geometry(shell.main_window) == (0, 0, 1600, 1000)

        press(x, "Escape")
        wait_until(lambda: page.run("return document.fullscreenElement;") is None, 5,
                   "Escape to leave full screen")
        wait_until(lambda: (shell.main_window, 0) in wm.seen(), 5,
                   "the window to ask the window manager to leave full screen")
        wait_width(page, MAIN_WIDTH, "the page back at the window's width")
        assert x.geometry(shell.main_window) == (160, 100, 1280, 800)
        # The page heard of both changes.
        wait_until(lambda: page.run("return window.__e2eFullscreenChanges;") == 2, 5,
                   lambda: "two fullscreenchange events (the page saw "
                           f"{page.run('return window.__e2eFullscreenChanges;')})")
        # Escape was the shell's; outside full screen it is the page's again.
        assert "Escape" not in page_keys(page)
        press(x, "Escape")
        wait_until(lambda: "Escape" in page_keys(page), 5, "a later Escape to reach the page")
    finally:
        wm.stop()


def print_dialog(x):
    wids = [w for w in x.windows_titled("Print") if x.is_mapped(w)]
    return wids[0] if len(wids) == 1 else None


def cancel_print(x, parent, what):
    """Waits for the GTK print dialog over `parent` and cancels it: nothing
    is ever printed."""
    dialog = wait_until(lambda: print_dialog(x), 15,
                        lambda: f"{what} to show the print dialog "
                                f"(on screen: {x.top_level_titles()})")
    owner = x.d.create_resource_object("window", dialog).get_wm_transient_for()
    assert owner is not None and owner.id == parent, "the print dialog has another parent"
    focus(x, dialog)
    press(x, "Escape")
    wait_until(lambda: not x.is_mapped(dialog), 5, "Escape to cancel the print dialog")


def test_ctrl_p_and_window_print_open_the_print_dialog(shell, x):
    page = open_keys_page(shell)
    focus(x, shell.main_window)
    press(x, "ctrl+p")
    cancel_print(x, shell.main_window, "Ctrl+P")
    assert page.run("return 1 + 1;") == 2
    assert "p" not in page_keys(page)

    # window.print() waits for the dialog, so it runs after this answer.
    page.run("setTimeout(() => { window.print(); window.__e2ePrinted = true; }, 100); "
             "return true;")
    cancel_print(x, shell.main_window, "window.print()")
    wait_until(lambda: page.run("return window.__e2ePrinted === true;"), 5,
               "window.print() to return once the dialog is cancelled")

    # A logout's SIGTERM still ends the shell while the dialog is open.
    press(x, "ctrl+p")
    wait_until(lambda: print_dialog(x), 15, "the print dialog again")
    assert shell.stop() == 0
    assert not shell.killed, "the shell needed SIGKILL with the print dialog open"


def red_pixels(path, box):
    """How many pixels of the squiggly misspelling underline lie in `box`
    (x, y, width, height) of a screenshot: red well above green and blue,
    which text and borders in grey never are."""
    left, top, width, height = box
    histogram = subprocess.run(
        ["convert", str(path), "-crop", f"{width}x{height}+{left}+{top}", "+repage",
         "-format", "%c", "histogram:info:-"],
        capture_output=True, text=True, timeout=30, check=True).stdout
    total = 0
    for line in histogram.splitlines():
        found = re.search(r"(\d+):\s*\((\d+),(\d+),(\d+)", line)
        if found:
            count, red, green, blue = (int(v) for v in found.groups())
            if red - max(green, blue) > 40:
                total += count
    return total


def test_spelling_is_checked_in_the_users_language_and_english(run, x):
    shell = run.launch(env={"LC_ALL": "ru_RU.UTF-8"})
    shell.main.navigate("/keys-spelling")
    page = shell.wait_page("spelling")
    focus(x, shell.main_window)
    # WebKit checks a field's text once the field is being edited.
    for field in ("right", "wrong"):
        page.run(f"const f = document.getElementById('{field}'); f.focus(); "
                 "f.setSelectionRange(f.value.length, f.value.length); return true;")
        press(x, "space")
    boxes = {field: page.run(f"const r = document.getElementById('{field}')"
                             ".getBoundingClientRect(); "
                             "return [r.x, r.y, r.width, r.height].map(Math.round);")
             for field in ("right", "wrong")}
    path = run.folder / "spelling.png"

    def marked():
        x.screenshot(shell.main_window, path)
        return red_pixels(path, boxes["wrong"]) > 20
    wait_until(marked, 10, lambda: "the misspelt words to be underlined "
                                   f"({red_pixels(path, boxes['wrong'])} red pixels)",
               interval=0.5)
    # Correct Russian and English stay unmarked: with only one of the two
    # dictionaries, the other language's words would all be underlined.
    time.sleep(0.5)
    x.screenshot(shell.main_window, path)
    assert red_pixels(path, boxes["right"]) == 0
    assert red_pixels(path, boxes["wrong"]) > 20
