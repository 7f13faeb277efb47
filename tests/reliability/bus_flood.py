#!/usr/bin/python3
"""Another process on the session bus calling a method many times, each call waiting for its
answer: run by Debian's python3 for its GObject bindings (python3-gi).

    bus_flood.py <count> <bus name> <object path> <interface> <method> <GVariant text of the arguments>

Prints how many calls were answered and how many refused with an error.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main():
    count, name, path, interface, method, arguments = sys.argv[1:7]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    parameters = GLib.Variant.parse(None, arguments, None, None)
    answered = refused = 0
    for _ in range(int(count)):
        try:
            bus.call_sync(name, path, interface, method, parameters, None, Gio.DBusCallFlags.NONE, 20000, None)
            answered += 1
        except GLib.Error as e:
            if refused == 0:
                print(f"refused: {e.message}", file=sys.stderr)
            refused += 1
    print(answered, refused)

if __name__ == "__main__":
    main()
