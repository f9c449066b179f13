#!/usr/bin/python3
"""A desktop notification service for tests: org.freedesktop.Notifications
on the session bus that DBUS_SESSION_BUS_ADDRESS names (a bus of the test's
own). It prints "ready" once it holds the name, then one JSON line for every
notification asked of it: {"id": N, "app": APP_NAME, "summary": ...,
"body": ..., "actions": [KEY, LABEL, ...], "hints": {NAME: TEXT}}.

A test answers a notification as its user would through the service's own
object: the method Invoke(u id, s action_key) of the interface
org.nimbra.test.Notifications (for example with `gdbus call`) emits
ActionInvoked(id, action_key) and then NotificationClosed(id, 2), as a
service does when the user clicks a notification or its button.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
TEST = "org.nimbra.test.Notifications"
DISMISSED = 2


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1
        self.shown = set()

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) or self.next_id
        if nid == self.next_id:
            self.next_id += 1
        self.shown.add(nid)
        print(json.dumps({"id": nid, "app": str(app), "summary": str(summary),
                          "body": str(body), "actions": [str(a) for a in actions],
                          "hints": {str(k): str(v) for k, v in hints.items()}},
                         ensure_ascii=False), flush=True)
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        if int(nid) in self.shown:
            self.shown.discard(int(nid))
            self.NotificationClosed(nid, 3)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "nimbra tests", "1", "1.2")

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.method(TEST, in_signature="us", out_signature="b")
    def Invoke(self, nid, key):
        if int(nid) not in self.shown:
            return False
        self.shown.discard(int(nid))
        self.ActionInvoked(nid, key)
        self.NotificationClosed(nid, DISMISSED)
        return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Notifications(bus)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    # The test ends the service by closing the bus or with SIGTERM.
    bus.call_on_disconnection(lambda _: loop.quit())
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    del service, name


if __name__ == "__main__":
    sys.exit(main())
