#!/usr/bin/python3
"""A StatusNotifierWatcher stand-in for the end-to-end tests.

Owns org.kde.StatusNotifierWatcher on the session bus named by
DBUS_SESSION_BUS_ADDRESS and writes every RegisterStatusNotifierItem call as one
JSON line to the record file: {"method", "service", "sender"}. Like a panel's
watcher it also claims to have a host, so items believe they are shown. A dock
listens for launcher counts; so does this stand-in, and it records each
com.canonical.Unity.LauncherEntry Update as {"method": "LauncherEntry.Update",
"uri", "path", "sender", "properties"}.

Usage: sni_watcher.py RECORD_FILE
Prints "ready" on standard output once the name is owned. SIGTERM ends it, so
a test restarts it by starting a new one.
"""

import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, WATCHER_PATH)
        self.record = record
        self.items = []

    def write(self, entry):
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    @dbus.service.method(WATCHER_INTERFACE, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.write({"method": "RegisterStatusNotifierItem", "service": str(service),
                    "sender": str(sender)})
        # A bus name means the item sits at the usual path; a path means the
        # item is the sender's object there.
        item = f"{sender}{service}" if service.startswith("/") else f"{service}/StatusNotifierItem"
        if item not in self.items:
            self.items.append(item)
            self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER_INTERFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER_INTERFACE, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def main():
    record = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, record)

    def launcher_update(uri, properties, path=None, sender=None):
        watcher.write({"method": "LauncherEntry.Update", "uri": str(uri), "path": str(path),
                       "sender": str(sender),
                       "properties": {str(k): (bool(v) if isinstance(v, dbus.Boolean)
                                               else int(v)) for k, v in properties.items()}})

    bus.add_signal_receiver(launcher_update, signal_name="Update",
                            dbus_interface="com.canonical.Unity.LauncherEntry",
                            path_keyword="path", sender_keyword="sender")
    # Listen before the name is owned: items send their count when it appears.
    watcher.bus_name = dbus.service.BusName(WATCHER_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
