"""What every test peer shares: JSON lines out (what happened), JSON lines in (what to do)."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def report(event, **fields):
    """Tells the test what happened, one JSON object per line."""
    sys.stdout.write(json.dumps({"event": event, **fields}, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def plain(value):
    """A GLib.Variant (or what PyGObject unpacked from one) as plain JSON-able data."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, bytes):
        return list(value)
    return value


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def own_name(bus, name, on_ready):
    """Owns `name` and reports "ready" once the bus has granted it; exits if it cannot."""

    def acquired(_bus, _name):
        on_ready()
        report("ready", name=name)

    def lost(_bus, _name):
        report("name-lost", name=name)
        sys.exit(3)

    return Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)


class Refusal(Exception):
    """An error answer the peer means to give (not a fault of the peer): (D-Bus error name, text)."""


def export(bus, path, xml, on_call, on_property=None):
    """Exports one interface described by `xml` at `path`."""
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    interface = node.interfaces[0]

    def method_call(_bus, sender, _path, _interface, method, params, invocation):
        try:
            reply = on_call(sender, method, params.unpack())
        except Refusal as refusal:
            invocation.return_dbus_error(refusal.args[0], refusal.args[1])
            return
        except Exception as error:  # the test sees the failure instead of a hanging call
            report("peer-error", method=method, error=str(error))
            invocation.return_dbus_error("org.pelimo.Test.Error", str(error))
            return
        invocation.return_value(reply)

    def get_property(_bus, _sender, _path, _interface, prop):
        return on_property(prop) if on_property else None

    return bus.register_object(path, interface, method_call, get_property if on_property else None, None)


def run(on_command):
    """Runs the main loop; each JSON line on stdin is handed to `on_command`; end of input stops."""
    loop = GLib.MainLoop()
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())

    def readable(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            loop.quit()
            return False
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        line = line.strip()
        if line:
            try:
                on_command(json.loads(line))
            except Exception as error:
                report("peer-error", command=line, error=str(error))
        return True

    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, readable)
    loop.run()
