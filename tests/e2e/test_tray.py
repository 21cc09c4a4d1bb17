"""The tray icon (a StatusNotifierItem with its dbusmenu), the unread count in
its tooltip and on the launcher, and the item's return after a panel restart."""

import json
import os
import subprocess
import time

import dbus
import pytest

from Xlib import Xatom

import harness
from harness import wait_until

WATCHER = harness.HERE / "sni_watcher.py"
ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_PATH = "/MenuBar"
MENU_INTERFACE = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
REGISTER = "RegisterStatusNotifierItem"
LAUNCHER_UPDATE = "LauncherEntry.Update"


class Watcher:
    """sni_watcher.py on the private bus: the panel's side of the tray."""

    def __init__(self, folder, bus_address):
        self.folder = folder
        self.bus_address = bus_address
        self.record = folder / "watcher.jsonl"
        self.proc = None
        self.log = None
        self.start()
        self.bus = harness._bus_connection(bus_address)

    def start(self):
        self.log = open(self.folder / "watcher.log", "ab")
        self.proc = subprocess.Popen([harness.PYTHON, str(WATCHER), str(self.record)],
                                     env=dict(os.environ,
                                              DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                                     stdout=subprocess.PIPE, stderr=self.log,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        harness._popen_pids.add(self.proc.pid)
        if harness._read_line(self.proc.stdout.fileno(), 15, "sni_watcher.py") != "ready":
            self.stop()
            raise RuntimeError("sni_watcher.py said something other than ready")

    def stop(self):
        if self.proc is not None:
            harness._stop_process(self.proc)
            harness._popen_pids.discard(self.proc.pid)
            self.proc.stdout.close()
            self.proc = None
        if self.log is not None:
            self.log.close()
            self.log = None

    def restart(self):
        self.stop()
        self.start()

    def records(self, method):
        try:
            lines = self.record.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []
        found = [json.loads(line) for line in lines if line.strip()]
        return [r for r in found if r["method"] == method]

    def registered_items(self):
        watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        return [str(i) for i in watcher.Get("org.kde.StatusNotifierWatcher",
                                            "RegisteredStatusNotifierItems",
                                            dbus_interface=PROPERTIES)]

    def item_owner(self, shell_pid, timeout=10):
        """The bus name of the shell's item, once it registered."""
        def registered():
            for record in self.records(REGISTER):
                if not self._has_owner(record["sender"]):
                    continue
                pid = self.bus.call_blocking(
                    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", "s", (record["sender"],))
                if pid == shell_pid:
                    return record
            return None
        record = wait_until(registered, timeout,
                            lambda: "the tray icon to register with the watcher; it recorded:\n"
                            + self.describe())
        return record["sender"]

    def _has_owner(self, name):
        return bool(self.bus.name_has_owner(name))

    def describe(self):
        try:
            return self.record.read_text(encoding="utf-8")
        except FileNotFoundError:
            return "(nothing recorded)"


@pytest.fixture
def watcher(e2e, run, tmp_path):
    """A panel's watcher, on the bus before any shell starts."""
    current = Watcher(tmp_path, e2e.bus_address)
    yield current
    for shell in run.shells:
        shell.stop()
    current.bus.close()
    current.stop()


def item(watcher, owner):
    return watcher.bus.get_object(owner, ITEM_PATH, introspect=False)


def menu(watcher, owner):
    return watcher.bus.get_object(owner, MENU_PATH, introspect=False)


def menu_entries(watcher, owner):
    """The menu's top level as (label or "separator", enabled) pairs."""
    _, (root, _, children) = menu(watcher, owner).GetLayout(
        0, -1, dbus.Array([], signature="s"), dbus_interface=MENU_INTERFACE)
    assert root == 0
    entries = []
    for child in children:
        _, props, _ = child
        if props.get("type") == "separator":
            entries.append(("separator", None))
        else:
            entries.append((str(props["label"]), bool(props["enabled"])))
    return entries


def click(watcher, owner, entry):
    menu(watcher, owner).Event(entry, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                               dbus_interface=MENU_INTERFACE)


def window_icons(x, wid):
    """The window's _NET_WM_ICON images by size: rows of ARGB values."""
    window = x.d.create_resource_object("window", wid)
    prop = window.get_full_property(x.d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
    values = list(prop.value) if prop is not None else []
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        pixels = values[2:2 + width * height]
        icons[(width, height)] = [pixels[row * width:(row + 1) * width] for row in range(height)]
        values = values[2 + width * height:]
    return icons


def channels(argb):
    return (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF


def tooltip_title(watcher, owner):
    tooltip = item(watcher, owner).Get(ITEM_INTERFACE, "ToolTip", dbus_interface=PROPERTIES)
    return str(tooltip[2])


def test_the_item_registers_and_a_left_click_shows_the_hidden_main_window(watcher, run, x):
    shell = run.launch()
    owner = watcher.item_owner(shell.pid)
    record = watcher.records(REGISTER)[-1]
    assert record["service"] == owner
    assert f"{owner}{ITEM_PATH}" in watcher.registered_items()
    props = item(watcher, owner).GetAll(ITEM_INTERFACE, dbus_interface=PROPERTIES)
    assert props["Status"] == "Active"
    assert props["Title"] == "Velmorin"
    assert props["Menu"] == MENU_PATH
    assert not props["ItemIsMenu"]
    assert sorted((int(w), int(h)) for w, h, _ in props["IconPixmap"]) == [(32, 32), (128, 128)]
    assert tooltip_title(watcher, owner) == "Velmorin"

    x.close(shell.main_window)
    wait_until(lambda: x.map_state(shell.main_window) == "IsUnMapped", 5,
               "the main window to hide after the user closed it")
    item(watcher, owner).Activate(0, 0, dbus_interface=ITEM_INTERFACE)
    wait_until(lambda: x.is_mapped(shell.main_window), 5,
               "the main window to show after a left click on the tray icon")
    assert shell.running()


MENUS = [
    pytest.param("en_US.UTF-8", ["Open Velmorin", "Check for Updates…", "separator", "Exit"],
                 id="english"),
    pytest.param("ru_RU.UTF-8", ["Открыть Velmorin", "Проверить обновления…", "separator",
                                 "Выход"], id="russian"),
]


@pytest.mark.parametrize("locale, labels", MENUS)
def test_the_menu_speaks_the_process_language(watcher, run, locale, labels):
    shell = run.launch(env={"LC_ALL": locale})
    owner = watcher.item_owner(shell.pid)
    entries = menu_entries(watcher, owner)
    assert [label for label, _ in entries] == labels
    assert all(enabled for label, enabled in entries if label != "separator")
    dbusmenu = menu(watcher, owner)
    assert dbusmenu.Get(MENU_INTERFACE, "Version", dbus_interface=PROPERTIES) == 3
    assert not dbusmenu.AboutToShow(0, dbus_interface=MENU_INTERFACE)


def test_exit_in_the_menu_ends_the_shell_with_code_0(watcher, run):
    shell = run.launch()
    owner = watcher.item_owner(shell.pid)
    click(watcher, owner, 4)
    assert shell.proc.wait(10) == 0


def test_an_unknown_menu_entry_is_refused_and_changes_nothing(watcher, run):
    shell = run.launch()
    owner = watcher.item_owner(shell.pid)
    with pytest.raises(dbus.exceptions.DBusException):
        click(watcher, owner, 99)
    # The separator has no command.
    click(watcher, owner, 3)
    time.sleep(0.5)
    assert shell.running()


def test_an_unread_title_reaches_the_tooltip_and_the_launcher(watcher, run):
    shell = run.launch(env={"LC_ALL": "en_US.UTF-8"})
    owner = watcher.item_owner(shell.pid)
    shell.main.run("document.title = '(3) Chat'; return true;")
    wait_until(lambda: tooltip_title(watcher, owner) == "Velmorin — 3 unread", 5,
               lambda: f"the tooltip to show the count (it is {tooltip_title(watcher, owner)!r})")

    def counted():
        return [r for r in watcher.records(LAUNCHER_UPDATE)
                if r["sender"] == owner and r["properties"].get("count") == 3]
    update = wait_until(counted, 5, "a launcher update with the count 3")[-1]
    assert update["uri"] == "application://com.velmorin.desktop.desktop"
    assert update["properties"]["count-visible"] is True
    assert update["path"].startswith("/com/canonical/unity/launcherentry/")

    shell.main.run("document.title = 'Chat'; return true;")
    wait_until(lambda: tooltip_title(watcher, owner) == "Velmorin", 5,
               "the tooltip to fall back to the product name")


def test_a_restarted_watcher_gets_the_item_and_the_count_again(watcher, run):
    shell = run.launch(env={"LC_ALL": "en_US.UTF-8"})
    owner = watcher.item_owner(shell.pid)
    shell.main.run("document.title = '(3) Chat'; return true;")
    wait_until(lambda: any(r["properties"].get("count") == 3
                           for r in watcher.records(LAUNCHER_UPDATE)), 5,
               "a launcher update with the count 3")
    registrations = len(watcher.records(REGISTER))
    updates = len(watcher.records(LAUNCHER_UPDATE))

    watcher.restart()
    wait_until(lambda: len(watcher.records(REGISTER)) > registrations, 10,
               "the tray icon to register with the new watcher")
    assert watcher.records(REGISTER)[-1]["service"] == owner
    assert f"{owner}{ITEM_PATH}" in watcher.registered_items()
    wait_until(lambda: any(r["properties"].get("count") == 3
                           for r in watcher.records(LAUNCHER_UPDATE)[updates:]), 5,
               "the count to be sent again to the new watcher's desktop")
    assert shell.running()


def test_the_unread_badge_is_drawn_on_the_main_window_icon(watcher, run, x):
    shell = run.launch(env={"LC_ALL": "en_US.UTF-8"})
    plain = window_icons(x, shell.main_window)
    assert {(32, 32), (128, 128), (256, 256)} <= set(plain), "the app icons are not set"

    # Left of the figure, inside the badge's disk on the bottom-right quarter.
    def spot():
        icon = window_icons(x, shell.main_window).get((128, 128))
        return channels(icon[96][70]) if icon else None

    def badge_red(pixel):
        red, green, blue, alpha = pixel
        return red > 200 and green < 90 and blue < 90 and alpha > 200

    assert not badge_red(spot())
    shell.main.run("document.title = '(3) Chat'; return true;")
    wait_until(lambda: badge_red(spot()), 5, lambda: f"the badge on the icon (pixel {spot()})")
    shell.main.run("document.title = 'Chat'; return true;")
    wait_until(lambda: not badge_red(spot()), 5, "the plain icon to come back")


QUIT_TITLE = "You’re in a call. Quit?"


def answer(x, wid, *keys):
    """Gives the dialog the X input focus and types keys into it. The cancel
    button is the default: Return alone cancels, Tab then Return accepts."""
    done = x._tool("xdotool", "windowfocus", "--sync", str(wid))
    assert done.returncode == 0, f"xdotool windowfocus failed: {done.stderr}"
    time.sleep(0.2)
    done = x._tool("xdotool", "key", "--delay", "100", *keys)
    assert done.returncode == 0, f"xdotool key failed: {done.stderr}"


def quit_dialog(x):
    """The mapped confirmation window, found among the top-level windows (its
    title's typographic apostrophe does not pass through xdotool's search)."""
    def lookup():
        wids = [int(wid, 16) for wid, title, state in x.top_level_titles()
                if title == QUIT_TITLE and state == "IsViewable"]
        return wids[0] if len(wids) == 1 else None
    return lookup


def test_exit_during_a_call_asks_first(watcher, run, titles, x):
    shell = run.launch(env={"LC_ALL": "en_US.UTF-8"})
    owner = watcher.item_owner(shell.pid)
    harness.open_call(shell, titles, "1")

    click(watcher, owner, 4)
    dialog = wait_until(quit_dialog(x), 10,
                        lambda: f"the quit confirmation (on screen: {x.top_level_titles()})")
    answer(x, dialog, "Return")
    wait_until(lambda: quit_dialog(x)() is None, 5, "the confirmation to close")
    time.sleep(0.5)
    assert shell.running(), "cancel in the quit confirmation ended the shell"

    click(watcher, owner, 4)
    dialog = wait_until(quit_dialog(x), 10, "the quit confirmation")
    answer(x, dialog, "Tab", "Return")
    assert shell.proc.wait(10) == 0
