#!/usr/bin/python3
"""A desktop notification server for tests: records every Notify call and, on command, reports
a click (ActionInvoked) or a dismissal (NotificationClosed) the way a real server does.

Commands on stdin: {"cmd": "click", "id": N[, "action": "default"][, "token": "..."]} (with a
token, the ActivationToken signal goes first, as servers that hand out activation tokens do),
{"cmd": "dismiss", "id": N}, {"cmd": "click-next", "token": "..."}: the next notification is
clicked as it arrives, its signals sent before the answer to Notify (a user quicker than the
server's reply reaches the application).
Option --capabilities=a,b,c replaces the advertised capabilities."""
import sys

from peer_io import GLib, export, own_name, plain, report, run, session_bus

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

CLOSED_EXPIRED, CLOSED_DISMISSED, CLOSED_BY_CALL = 1, 2, 3

capabilities = ["actions", "body", "body-markup", "sound"]
for arg in sys.argv[1:]:
    if arg.startswith("--capabilities="):
        capabilities = [c for c in arg.split("=", 1)[1].split(",") if c]

bus = session_bus()
next_id = [0]
click_next = []


def emit(signal, params):
    bus.emit_signal(None, PATH, NAME, signal, params)


def on_call(sender, method, args):
    if method == "GetCapabilities":
        return GLib.Variant("(as)", (capabilities,))
    if method == "GetServerInformation":
        return GLib.Variant("(ssss)", ("pelimo-test", "pelimo", "1", "1.2"))
    if method == "CloseNotification":
        emit("NotificationClosed", GLib.Variant("(uu)", (args[0], CLOSED_BY_CALL)))
        return None
    if method == "Notify":
        app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = args
        next_id[0] += 1
        nid = replaces_id or next_id[0]
        report("notify", id=nid, sender=sender, app_name=app_name, app_icon=app_icon, summary=summary,
               body=body, actions=list(actions), hints=plain(hints), timeout=timeout)
        if click_next:
            click(nid, "default", click_next.pop().get("token"))
            bus.flush_sync(None)
        return GLib.Variant("(u)", (nid,))
    raise ValueError("unknown method " + method)


def click(nid, action, token):
    if token:
        emit("ActivationToken", GLib.Variant("(us)", (nid, token)))
    emit("ActionInvoked", GLib.Variant("(us)", (nid, action)))
    emit("NotificationClosed", GLib.Variant("(uu)", (nid, CLOSED_DISMISSED)))


def on_command(command):
    if command["cmd"] == "click-next":
        click_next.append(command)
        report("done", cmd="click-next")
        return
    nid = int(command["id"])
    if command["cmd"] == "click":
        click(nid, command.get("action", "default"), command.get("token"))
    elif command["cmd"] == "dismiss":
        emit("NotificationClosed", GLib.Variant("(uu)", (nid, CLOSED_DISMISSED)))
    else:
        raise ValueError("unknown command")
    bus.flush_sync(None)
    report("done", cmd=command["cmd"], id=nid)


export(bus, PATH, XML, on_call)
own_name(bus, NAME, lambda: None)
run(on_command)
