#!/usr/bin/python3
"""Listens for launcher-entry updates (the badge on an application's launcher icon) and reports
each one: {"event": "update", "app_uri", "sender", "properties": {"count", "count-visible"}}."""
from peer_io import Gio, plain, report, run, session_bus

bus = session_bus()


def on_update(_bus, sender, path, _interface, _signal, params):
    app_uri, properties = params.unpack()
    report("update", app_uri=app_uri, sender=sender, path=path, properties=plain(properties))


bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                     Gio.DBusSignalFlags.NONE, on_update)
# A round trip to the bus makes sure the match rule is in place before the test goes on.
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", None, None,
              Gio.DBusCallFlags.NONE, 5000, None)
report("ready")


def on_command(command):
    raise ValueError("the listener takes no commands")


run(on_command)
