#!/usr/bin/python3
"""A dock that starts after the application: finds the launcher entries the application's
connection exports under /com/canonical/unity/launcherentry and asks each with Query, as a dock
does for applications that were running before it.

Argument: the application's bus name. Reports {"event": "entry", "path", "app_uri",
"properties"} for each entry, then "ready"."""
import sys
import xml.etree.ElementTree as ElementTree

from peer_io import Gio, GLib, plain, report, run, session_bus

ROOT = "/com/canonical/unity/launcherentry"
INTERFACE = "com.canonical.Unity.LauncherEntry"

bus = session_bus()
owner = sys.argv[1]


def call(path, interface, method, reply_type):
    return bus.call_sync(owner, path, interface, method, None, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NONE, 5000, None)


(xml,) = call(ROOT, "org.freedesktop.DBus.Introspectable", "Introspect", "(s)").unpack()
for node in ElementTree.fromstring(xml).findall("node"):
    path = ROOT + "/" + node.get("name")
    app_uri, properties = call(path, INTERFACE, "Query", "(sa{sv})").unpack()
    report("entry", path=path, app_uri=app_uri, properties=plain(properties))
report("ready")


def on_command(command):
    raise ValueError("the dock takes no commands")


run(on_command)
