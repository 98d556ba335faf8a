#!/usr/bin/env python3
"""Desktop services missing under Xvfb, on the session bus, for tests (python3-dbus, python3-gi).

Owns:
  org.kde.StatusNotifierWatcher   a watcher with its host: items register and are recorded
  org.freedesktop.Notifications   records every Notify and answers with a fresh id

Control interface "com.norvale.ZQNTest.Desktop" on /Control of the same connection:
  Items() -> as                       registered items as "<bus name><object path>"
  Activate(s item, i x, i y) -> s     calls Activate on an item; "" or the error's name
  MenuLabels(s item) -> as            the item's menu (com.canonical.dbusmenu GetLayout),
                                      one "<id>\\t<label>" per entry, depth first, separators "-"
  ClickMenu(s item, i id) -> s        sends a "clicked" event to a menu entry; "" or the error
  Notifications() -> as               every Notify as one JSON object
                                      {"app", "replaces", "icon", "summary", "body", "timeout"}
  Reset()                             forgets the recorded notifications

Every call the services receive is also written as a JSON line to the log file.
READY line:  READY log=<log path> name=<unique bus name>
Runs until stdin closes or SIGTERM.
"""

import json
import os
import signal
import sys
import tempfile

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
NOTIFY = "org.freedesktop.Notifications"
CONTROL = "com.norvale.ZQNTest.Desktop"
PROPS = "org.freedesktop.DBus.Properties"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"
CALL_TIMEOUT = 10.0


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, **record):
        self.file.write(json.dumps(record) + "\n")
        self.file.flush()


def split_item(item):
    """"<bus name><path>" -> (bus name, path)."""
    slash = item.find("/")
    if slash < 0:
        return item, DEFAULT_ITEM_PATH
    return item[:slash], item[slash:]


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.log = log
        self.items = []
        bus.add_signal_receiver(self._owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")

    def _owner_changed(self, name, old, new):
        if new:
            return
        gone = [i for i in self.items if split_item(i)[0] in (name, old)]
        for item in gone:
            self.items.remove(item)
            self.log.write(call="ItemUnregistered", item=item)
            self.StatusNotifierItemUnregistered(item)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            item = sender + service
        else:
            item = service + DEFAULT_ITEM_PATH
        self.log.write(call="RegisterStatusNotifierItem", service=str(service), sender=str(sender))
        if item not in self.items:
            self.items.append(item)
        self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.log.write(call="RegisterStatusNotifierHost", service=str(service))

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        # Clients that read properties through introspection (QDBusInterface) need them declared.
        xml = super().Introspect(object_path, connection)
        props = ('<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
                 '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
                 '<property name="ProtocolVersion" type="i" access="read"/>')
        return xml.replace('<interface name="%s">' % WATCHER, '<interface name="%s">%s' % (WATCHER, props), 1)

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self._props()
        if interface != WATCHER or name not in props:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props() if interface == WATCHER else {}


class Notifications(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.records = []
        self.next_id = 1

    @dbus.service.method(NOTIFY, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        record = {"app": str(app), "replaces": int(replaces), "icon": str(icon),
                  "summary": str(summary), "body": str(body), "timeout": int(timeout)}
        self.records.append(record)
        self.log.write(call="Notify", **record)
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method(NOTIFY, in_signature="u", out_signature="")
    def CloseNotification(self, id_):
        self.log.write(call="CloseNotification", id=int(id_))

    @dbus.service.method(NOTIFY, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body", "actions"], signature="s")

    @dbus.service.method(NOTIFY, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("zqn-test-desktop", "ZQNTest", "1.0", "1.2")

    @dbus.service.signal(NOTIFY, signature="uu")
    def NotificationClosed(self, id_, reason):
        pass

    @dbus.service.signal(NOTIFY, signature="us")
    def ActionInvoked(self, id_, action):
        pass


def flatten(layout, out):
    """Walks a dbusmenu layout (i a{sv} av) depth first."""
    id_, props, children = layout
    if id_ != 0:
        if props.get("type", "") == "separator":
            out.append("%d\t-" % id_)
        else:
            out.append("%d\t%s" % (id_, props.get("label", "")))
    for child in children:
        flatten(child, out)


class Control(dbus.service.Object):
    def __init__(self, bus, watcher, notifications):
        super().__init__(bus, "/Control")
        self.bus = bus
        self.watcher = watcher
        self.notifications = notifications

    def _proxy(self, item):
        name, path = split_item(item)
        return self.bus.get_object(name, path, introspect=False)

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Items(self):
        return dbus.Array(self.watcher.items, signature="s")

    @dbus.service.method(CONTROL, in_signature="sii", out_signature="s")
    def Activate(self, item, x, y):
        try:
            self._proxy(item).Activate(x, y, dbus_interface=ITEM, timeout=CALL_TIMEOUT)
        except dbus.exceptions.DBusException as e:
            return e.get_dbus_name() or "error"
        return ""

    def _menu(self, item):
        name, _ = split_item(item)
        path = self._proxy(item).Get(ITEM, "Menu", dbus_interface=PROPS, timeout=CALL_TIMEOUT)
        return self.bus.get_object(name, str(path), introspect=False)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="as")
    def MenuLabels(self, item):
        menu = self._menu(item)
        menu.AboutToShow(0, dbus_interface=MENU, timeout=CALL_TIMEOUT)
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                   dbus_interface=MENU, timeout=CALL_TIMEOUT)
        out = []
        flatten(layout, out)
        return dbus.Array(out, signature="s")

    @dbus.service.method(CONTROL, in_signature="si", out_signature="s")
    def ClickMenu(self, item, id_):
        try:
            self._menu(item).Event(id_, "clicked", dbus.String("", variant_level=1),
                                   dbus.UInt32(0), dbus_interface=MENU, timeout=CALL_TIMEOUT)
        except dbus.exceptions.DBusException as e:
            return e.get_dbus_name() or "error"
        return ""

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Notifications(self):
        return dbus.Array([json.dumps(r) for r in self.notifications.records], signature="s")

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Reset(self):
        self.notifications.records.clear()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    folder = tempfile.mkdtemp(prefix="zqn-desktop-")
    log = Log(os.path.join(folder, "desktop.log"))
    loop = GLib.MainLoop()

    watcher = Watcher(bus, log)
    notifications = Notifications(bus, log)
    control = Control(bus, watcher, notifications)
    flags = dbus.bus.NAME_FLAG_DO_NOT_QUEUE
    for name in (WATCHER, NOTIFY):
        if bus.request_name(name, flags) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            print("name %s is taken" % name, file=sys.stderr)
            return 1
    watcher.StatusNotifierHostRegistered()

    def on_stdin(_fd, _cond):
        loop.quit()
        return False

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    print("READY log=%s name=%s" % (log.file.name, bus.get_unique_name()), flush=True)
    loop.run()
    del control
    return 0


if __name__ == "__main__":
    sys.exit(main())
