#!/usr/bin/python3
"""A desktop's portal backend for tests: the AppChooser and Email dialogs of
the real portal frontend, answered as the test says.

The file named by VX_PORTAL_ANSWER holds the answer to the next dialog:
"0 APP" picks the application APP (its desktop file id without ".desktop"),
"0" sends the e-mail, "1" is the user closing the dialog, and anything else
makes the dialog fail. Each dialog is written as one line to VX_PORTAL_LOG.
"""
import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.vxtest"


def answer():
    with open(os.environ["VX_PORTAL_ANSWER"]) as f:
        words = f.read().split()
    return int(words[0]), (words[1] if len(words) > 1 else "")


def log(*words):
    with open(os.environ["VX_PORTAL_LOG"], "a") as f:
        f.write(" ".join(str(w) for w in words) + "\n")


class Backend(dbus.service.Object):
    @dbus.service.method("org.freedesktop.impl.portal.AppChooser",
                         in_signature="ossasa{sv}", out_signature="ua{sv}")
    def ChooseApplication(self, handle, app_id, parent_window, choices, options):
        log("ChooseApplication", options.get("filename", ""))
        code, choice = answer()
        return dbus.UInt32(code), ({"choice": choice} if code == 0 else {})

    @dbus.service.method("org.freedesktop.impl.portal.AppChooser",
                         in_signature="oas", out_signature="")
    def UpdateChoices(self, handle, choices):
        pass

    @dbus.service.method("org.freedesktop.impl.portal.Email",
                         in_signature="ossa{sv}", out_signature="ua{sv}")
    def ComposeEmail(self, handle, app_id, parent_window, options):
        log("ComposeEmail", *options.get("attachments", []))
        code, _ = answer()
        return dbus.UInt32(code), {}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # Ends with the bus, like the frontend does.
    bus.call_on_disconnection(lambda _: loop.quit())
    name = dbus.service.BusName(BUS_NAME, bus)
    Backend(bus, "/org/freedesktop/portal/desktop")
    loop = GLib.MainLoop()
    loop.run()
    del name


if __name__ == "__main__":
    main()
