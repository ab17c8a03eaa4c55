#!/usr/bin/python3
"""A status-notifier watcher and host for tests: accepts item registrations, reads the item's
properties and its exported menu, and on command clicks the icon or a menu item.

Reports: {"event": "registered", "service", "properties", "menu": [{"id", "label", ...}]}.
Commands: {"cmd": "activate"} (left click), {"cmd": "context-menu"} (right click),
{"cmd": "menu", "label": "..."} (chooses the menu item with that text); each may carry "token",
handed to the item with ProvideXdgActivationToken first, as hosts on Wayland do."""
import time

from peer_io import Gio, GLib, export, own_name, plain, report, run, session_bus

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

bus = session_bus()
item = {}  # the last registered item: bus name, object path, menu path, menu entries


def call(destination, path, interface, method, params, reply_type):
    return bus.call_sync(destination, path, interface, method, params,
                         GLib.VariantType(reply_type) if reply_type else None, Gio.DBusCallFlags.NONE, 5000,
                         None)


def pixmap_sizes(pixmaps):
    """[width, height, byte count] of each size in an a(iiay) variant. Unpacking the pixels in
    Python takes seconds for the larger sizes, so only the lengths are read."""
    sizes = []
    for i in range(pixmaps.n_children()):
        entry = pixmaps.get_child_value(i)
        sizes.append([entry.get_child_value(0).get_int32(), entry.get_child_value(1).get_int32(),
                      entry.get_child_value(2).get_data_as_bytes().get_size()])
    return sizes


def read_properties(service, path):
    reply = call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")
    props = {}
    values = reply.get_child_value(0)
    for i in range(values.n_children()):
        entry = values.get_child_value(i)
        name = entry.get_child_value(0).get_string()
        value = entry.get_child_value(1).get_variant()
        if name in ("IconPixmap", "AttentionIconPixmap", "OverlayIconPixmap"):
            props[name] = pixmap_sizes(value)
        elif name == "ToolTip":
            props[name] = [value.get_child_value(0).get_string(), value.get_child_value(1).n_children(),
                           value.get_child_value(2).get_string(), value.get_child_value(3).get_string()]
        else:
            props[name] = plain(value)
    return props


def read_menu(service, menu_path):
    reply = call(service, menu_path, MENU_INTERFACE, "GetLayout",
                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _revision, (_root_id, _root_props, children) = reply.unpack()
    entries = []
    for child in children:
        child_id, props, _grandchildren = child
        entries.append({"id": child_id, **plain(props)})
    return entries


def on_call(sender, method, args):
    if method == "RegisterStatusNotifierItem":
        service = args[0]
        path = "/StatusNotifierItem"
        if service.startswith("/"):
            service, path = sender, service
        props = read_properties(service, path)
        item.update(service=service, path=path, menu_path=props.get("Menu", "/"))
        item["menu"] = read_menu(service, item["menu_path"])
        report("registered", service=args[0], sender=sender, properties=props, menu=item["menu"])
        bus.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (args[0],)))
        return None
    if method == "RegisterStatusNotifierHost":
        return None
    raise ValueError("unknown method " + method)


def on_property(name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [item["service"]] if item else [])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def on_command(command):
    if not item:
        raise ValueError("no item registered")
    kind = command["cmd"]
    if command.get("token"):
        call(item["service"], item["path"], ITEM_INTERFACE, "ProvideXdgActivationToken",
             GLib.Variant("(s)", (command["token"],)), None)
    if kind in ("activate", "context-menu"):
        method = "Activate" if kind == "activate" else "ContextMenu"
        call(item["service"], item["path"], ITEM_INTERFACE, method, GLib.Variant("(ii)", (10, 10)), None)
    elif kind == "menu":
        matches = [e for e in item["menu"] if e.get("label") == command["label"]]
        if len(matches) != 1:
            raise ValueError("no single menu item labelled " + command["label"])
        # The menu's own answer does not matter: "quit" may end the item's process at once.
        bus.call(item["service"], item["menu_path"], MENU_INTERFACE, "Event",
                 GLib.Variant("(isvu)", (matches[0]["id"], "clicked", GLib.Variant("i", 0), int(time.time()))),
                 None, Gio.DBusCallFlags.NONE, 5000, None, None)
        bus.flush_sync(None)
    else:
        raise ValueError("unknown command")
    report("done", cmd=kind)


export(bus, PATH, XML, on_call, on_property)
own_name(bus, NAME, lambda: None)
run(on_command)
