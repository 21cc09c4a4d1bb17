#!/usr/bin/python3
"""A recording notification server for the end-to-end tests.

Owns org.freedesktop.Notifications on the session bus named by
DBUS_SESSION_BUS_ADDRESS and writes every call it receives as one JSON line to
the record file. Tests steer it through org.velmorin.TestNotifications, owned by
the same connection, so every signal comes from the server that answered Notify:

    Click(u id)                       ActivationToken(id, "test-token"), then
                                      ActionInvoked(id, "default")
    Invoke(u id, s action, s token)   the same with any action; no
                                      ActivationToken when the token is empty
    Dismiss(u id)                     NotificationClosed(id, 2)
    SetCapabilities(as capabilities)  what GetCapabilities answers from now on
    Live() -> au                      the ids on screen, oldest first

Each Notify record carries "received", the CLOCK_MONOTONIC time (seconds)
at which the call arrived, so a benchmark on the same machine can time the
road to the server.

Signals are broadcast, as some servers do; a client that filters by sender
still receives them because the sender is the server's own connection.

Usage: notify_server.py RECORD_FILE [--capabilities body,actions,body-markup]
Prints "ready" on standard output once both names are owned.
"""

import argparse
import json
import signal
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVER_NAME = "org.freedesktop.Notifications"
SERVER_PATH = "/org/freedesktop/Notifications"
CONTROL_NAME = "org.velmorin.TestNotifications"
CONTROL_PATH = "/org/velmorin/TestNotifications"

# Closing reasons of NotificationClosed.
DISMISSED = 2
CLOSED_BY_CALL = 3


def signature_of(value):
    """The D-Bus signature a received value was sent with."""
    if isinstance(value, dbus.Boolean):
        return "b"
    for kind, code in ((dbus.Byte, "y"), (dbus.Int16, "n"), (dbus.UInt16, "q"),
                       (dbus.Int32, "i"), (dbus.UInt32, "u"), (dbus.Int64, "x"),
                       (dbus.UInt64, "t"), (dbus.Double, "d"), (dbus.ObjectPath, "o"),
                       (dbus.Signature, "g"), (dbus.String, "s")):
        if isinstance(value, kind):
            return code
    if isinstance(value, dbus.Array):
        return "a" + (value.signature or "v")
    if isinstance(value, dbus.Dictionary):
        return "a{" + (value.signature or "sv") + "}"
    if isinstance(value, dbus.Struct):
        return "(" + "".join(signature_of(v) for v in value) + ")"
    return "?"


def plain(value):
    """A received value as JSON can hold it."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                          dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, bytes):
        return list(value)
    return value


class Recorder:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")

    def write(self, record):
        self._file.write(json.dumps(record, ensure_ascii=False) + "\n")
        self._file.flush()


class NotificationServer(dbus.service.Object):
    def __init__(self, bus, recorder, capabilities):
        super().__init__(bus, SERVER_PATH)
        self.recorder = recorder
        self.capabilities = list(capabilities)
        self.live = []
        self.next_id = 1

    @dbus.service.method(SERVER_NAME, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, sender=None):
        received = time.monotonic()
        replaces_id = int(replaces_id)
        if replaces_id:
            # The protocol answers the replaced id, on screen or not.
            notification_id = replaces_id
            if notification_id in self.live:
                self.live.remove(notification_id)
            self.next_id = max(self.next_id, notification_id + 1)
        else:
            notification_id = self.next_id
            self.next_id += 1
        self.live.append(notification_id)
        self.recorder.write({
            "method": "Notify",
            "id": notification_id,
            "sender": str(sender),
            "app_name": str(app_name),
            "replaces_id": replaces_id,
            "app_icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": {str(k): plain(v) for k, v in hints.items()},
            "hint_signatures": {str(k): signature_of(v) for k, v in hints.items()},
            "expire_timeout": int(expire_timeout),
            "received": received,
        })
        return dbus.UInt32(notification_id)

    @dbus.service.method(SERVER_NAME, in_signature="u", out_signature="",
                         sender_keyword="sender")
    def CloseNotification(self, notification_id, sender=None):
        notification_id = int(notification_id)
        self.recorder.write({"method": "CloseNotification", "id": notification_id,
                             "sender": str(sender)})
        if notification_id in self.live:
            self.live.remove(notification_id)
            self.NotificationClosed(dbus.UInt32(notification_id), dbus.UInt32(CLOSED_BY_CALL))

    @dbus.service.method(SERVER_NAME, in_signature="", out_signature="as",
                         sender_keyword="sender")
    def GetCapabilities(self, sender=None):
        self.recorder.write({"method": "GetCapabilities", "sender": str(sender)})
        return dbus.Array(self.capabilities, signature="s")

    @dbus.service.method(SERVER_NAME, in_signature="", out_signature="ssss",
                         sender_keyword="sender")
    def GetServerInformation(self, sender=None):
        self.recorder.write({"method": "GetServerInformation", "sender": str(sender)})
        return ("velmorin-test", "velmorin", "1.0", "1.2")

    @dbus.service.signal(SERVER_NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(SERVER_NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(SERVER_NAME, signature="us")
    def ActivationToken(self, notification_id, activation_token):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, server):
        super().__init__(bus, CONTROL_PATH)
        self.server = server

    @dbus.service.method(CONTROL_NAME, in_signature="u", out_signature="")
    def Click(self, notification_id):
        self.Invoke(notification_id, "default", "test-token")

    @dbus.service.method(CONTROL_NAME, in_signature="uss", out_signature="")
    def Invoke(self, notification_id, action, token):
        notification_id = dbus.UInt32(notification_id)
        self.server.recorder.write({"method": "Invoke", "id": int(notification_id),
                                    "action": str(action), "token": str(token)})
        if token:
            self.server.ActivationToken(notification_id, dbus.String(token))
        self.server.ActionInvoked(notification_id, dbus.String(action))

    @dbus.service.method(CONTROL_NAME, in_signature="u", out_signature="")
    def Dismiss(self, notification_id):
        notification_id = int(notification_id)
        if notification_id in self.server.live:
            self.server.live.remove(notification_id)
        self.server.NotificationClosed(dbus.UInt32(notification_id), dbus.UInt32(DISMISSED))

    @dbus.service.method(CONTROL_NAME, in_signature="as", out_signature="")
    def SetCapabilities(self, capabilities):
        self.server.capabilities = [str(c) for c in capabilities]

    @dbus.service.method(CONTROL_NAME, in_signature="", out_signature="au")
    def Live(self):
        return dbus.Array([dbus.UInt32(i) for i in self.server.live], signature="u")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("record", help="file that receives one JSON line per call")
    parser.add_argument("--capabilities", default="body,actions,body-markup",
                        help="comma-separated answer of GetCapabilities")
    options = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = NotificationServer(bus, Recorder(options.record),
                                [c for c in options.capabilities.split(",") if c])
    control = Control(bus, server)
    names = []
    for name in (SERVER_NAME, CONTROL_NAME):
        names.append(dbus.service.BusName(name, bus, do_not_queue=True))

    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    print("ready", flush=True)
    loop.run()
    del names, control


if __name__ == "__main__":
    sys.exit(main())
