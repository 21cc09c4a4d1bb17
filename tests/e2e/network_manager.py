"""A stand-in for the system's network manager on a private bus: the shell's
network monitor reads its connectivity, and a test turns the network off and on.

    python3 network_manager.py <control fifo>   (lines "online" / "offline")
"""

import sys
import threading

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
INTERFACE = "org.freedesktop.NetworkManager"
PROPERTIES = "org.freedesktop.DBus.Properties"

# NMConnectivityState and NMState values.
CONNECTIVITY = {"online": 4, "offline": 1}
STATE = {"online": 70, "offline": 20}


class NetworkManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.mode = "online"

    def values(self):
        return {
            "Connectivity": dbus.UInt32(CONNECTIVITY[self.mode]),
            "State": dbus.UInt32(STATE[self.mode]),
            "Metered": dbus.UInt32(4),  # NM_METERED_GUESS_NO
            "NetworkingEnabled": dbus.Boolean(True),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.values()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.values() if interface == INTERFACE else {}

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def legacy_properties_changed(self, changed):
        # The manager's own older signal of the same name, on its interface.
        message = dbus.lowlevel.SignalMessage(PATH, INTERFACE, "PropertiesChanged")
        message.append(changed, signature="a{sv}")
        self.bus.send_message(message)

    def set_mode(self, mode):
        self.mode = mode
        # Clients keep a cache from the standard signal and re-read it on the legacy one.
        self.PropertiesChanged(INTERFACE, self.values(), [])
        self.legacy_properties_changed(self.values())



def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = NetworkManager(bus)
    bus.request_name(NAME)
    loop = GLib.MainLoop()

    def read_commands():
        with open(sys.argv[1]) as fifo:
            for line in fifo:
                mode = line.strip()
                if mode in CONNECTIVITY:
                    GLib.idle_add(manager.set_mode, mode)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_commands, daemon=True).start()
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
