#!/usr/bin/python3
"""A desktop shell's own notification service for tests (org.gtk.Notifications, as GNOME Shell
offers it): records every notification an application adds and, on command, clicks one the way
the shell does: it activates the notification's action on the application's bus name, and the bus
starts the application first when no process owns the name.

Reports {"event": "notify", "app_id", "id", "notification"}; after a click {"event": "activated",
"error": null | "..."} once the application answered.
Commands: {"cmd": "click", "id": "...", "token": "..."}.
Option --refuse: refuses every notification, as the shell does for an application it has no
desktop entry for (reports {"event": "refused", "app_id"})."""
import sys

from peer_io import Gio, GLib, Refusal, export, own_name, plain, report, run, session_bus

NAME = "org.gtk.Notifications"
PATH = "/org/gtk/Notifications"
XML = """<node><interface name="org.gtk.Notifications">
  <method name="AddNotification">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
  </method>
  <method name="RemoveNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""

bus = session_bus()
shown = {}  # notification id -> (application id, notification)


def on_call(sender, method, args):
    if method == "AddNotification":
        app_id, nid, notification = args
        if "--refuse" in sys.argv[1:]:
            report("refused", app_id=app_id)
            raise Refusal("org.gtk.Notifications.InvalidApp", "no desktop entry for " + app_id)
        shown[nid] = (app_id, notification)
        report("notify", app_id=app_id, id=nid, sender=sender, notification=plain(notification))
        return None
    if method == "RemoveNotification":
        shown.pop(args[1], None)
        return None
    raise ValueError("unknown method " + method)


def activated(connection, result):
    try:
        connection.call_finish(result)
        report("activated", error=None)
    except GLib.Error as error:
        report("activated", error=error.message)


def on_command(command):
    if command["cmd"] != "click":
        raise ValueError("unknown command")
    app_id, notification = shown[command["id"]]
    action = notification["default-action"]
    if not action.startswith("app."):
        raise ValueError("not an application action: " + action)
    target = notification.get("default-action-target")
    token = command.get("token", "")
    platform = {"activation-token": GLib.Variant("s", token), "desktop-startup-id": GLib.Variant("s", token)}
    params = GLib.Variant("(sava{sv})", (action[len("app."):], [GLib.Variant("s", target)] if target is not None else [],
                                         platform))
    path = "/" + app_id.replace(".", "/").replace("-", "_")
    # The bus starts the application if it is not running; that takes a while on a loaded machine.
    bus.call(app_id, path, "org.freedesktop.Application", "ActivateAction", params, None, Gio.DBusCallFlags.NONE,
             120000, None, activated)
    report("done", cmd="click")


export(bus, PATH, XML, on_call)
own_name(bus, NAME, lambda: None)
run(on_command)
