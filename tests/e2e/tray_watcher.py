#!/usr/bin/python3
"""A small StatusNotifierWatcher for the tests' private session bus.

It owns org.kde.StatusNotifierWatcher, says that a notification area (a
host) is there, and records the icons that register. The test talks to it
through JSON lines: events on standard output, commands on standard input.

  events:   {"event": "ready"}
            {"event": "item", "service": ..., "path": ...}
            {"event": "reply", "cmd": ..., ...} / {"event": "error", ...}
  commands: {"cmd": "menu"}                   the registered icon's menu path and layout
            {"cmd": "click", "label": TEXT}   the "clicked" event on the entry labelled TEXT
            {"cmd": "activate"}               a left click on the icon
"""
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

# The toolkit finds the host flag through introspection before it reads it,
# so the properties must be declared here.
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="data" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def say(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def entry(node):
    item_id, props, children = node
    return {
        "id": int(item_id),
        "label": str(props.get("label", "")),
        "type": str(props.get("type", "")),
        "children": [entry(c) for c in children],
    }


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, WATCHER_PATH)
        self.bus = bus
        self.items = []

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([s for s, _ in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self._properties()
        if interface != WATCHER or name not in props:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties() if interface == WATCHER else {}

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A bus name, or an object path on the caller's connection.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append((str(name), str(path)))
        say({"event": "item", "service": str(name), "path": str(path)})
        self.StatusNotifierItemRegistered(str(name) + str(path))

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def item(self):
        if not self.items:
            raise RuntimeError("no icon has registered")
        name, path = self.items[-1]
        return name, self.bus.get_object(name, path, introspect=False)

    def menu(self):
        name, item = self.item()
        menu_path = str(item.Get(ITEM, "Menu", dbus_interface=PROPS))
        menu = self.bus.get_object(name, menu_path, introspect=False)
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        return name, menu_path, menu, entry(layout)


def find(node, label):
    if node["label"] == label and not node["children"]:
        return node
    for child in node["children"]:
        hit = find(child, label)
        if hit:
            return hit
    return None


def handle(watcher, command):
    if command.get("cmd") == "menu":
        _, path, _, layout = watcher.menu()
        return {"path": path, "layout": layout}
    if command.get("cmd") == "click":
        _, _, menu, layout = watcher.menu()
        hit = find(layout, command["label"])
        if not hit:
            raise RuntimeError("no menu entry labelled " + command["label"])
        menu.Event(
            dbus.Int32(hit["id"]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
            dbus_interface=MENU,
        )
        return {"id": hit["id"]}
    if command.get("cmd") == "activate":
        _, item = watcher.item()
        item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
        return {}
    raise RuntimeError("unknown command")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    if bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        say({"event": "error", "message": "the watcher's name is taken"})
        return 1
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command = None
        try:
            command = json.loads(line)
            say({"event": "reply", "cmd": command.get("cmd"), **handle(watcher, command)})
        except Exception as e:  # the test reads the reason
            say({"event": "error", "cmd": command.get("cmd") if isinstance(command, dict) else None, "message": str(e)})
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    say({"event": "ready"})
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
