#!/usr/bin/python3
"""A desktop's portal backend for tests: the AppChooser and Email dialogs of
the real portal frontend, answered as the test says.

The file named by VX_PORTAL_ANSWER holds the answer to the next dialog:
"0 APP" picks the application APP (its desktop file id without ".desktop"),
"0" sends the e-mail, "1" is the user closing the dialog, "hold" keeps the
dialog open until the file says something else, "exit" ends the backend with
the dialog open, and anything else makes the dialog fail. Each dialog is
written as one line to VX_PORTAL_LOG, and the parent window it was given
(quoted) as one line to "parents" beside it.
"""
import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.vxtest"


def read_answer():
    with open(os.environ["VX_PORTAL_ANSWER"]) as f:
        return f.read().split()


def answer(reply, error, results):
    """Answers the dialog once the test has; the loop keeps serving meanwhile."""

    def check():
        try:
            words = read_answer()
        except OSError as e:  # the test's folder is gone: nobody will answer
            error(e)
            return False
        if words[:1] == ["hold"]:
            return True
        if words[:1] == ["exit"]:
            os._exit(1)
        try:
            code = int(words[0])
        except (IndexError, ValueError):
            error(dbus.exceptions.DBusException("the test made this dialog fail"))
            return False
        reply(dbus.UInt32(code), results(code, words[1:]))
        return False

    if check():
        GLib.timeout_add(50, check)


def log(*words):
    with open(os.environ["VX_PORTAL_LOG"], "a") as f:
        f.write(" ".join(str(w) for w in words) + "\n")


def log_parent(dialog, parent_window):
    """The window the dialog was asked to belong to, as it came over the bus."""
    with open(os.path.join(os.path.dirname(os.environ["VX_PORTAL_LOG"]), "parents"), "a") as f:
        f.write(f"{dialog} {parent_window!r}\n")


class Backend(dbus.service.Object):
    @dbus.service.method("org.freedesktop.impl.portal.AppChooser",
                         in_signature="ossasa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def ChooseApplication(self, handle, app_id, parent_window, choices, options, reply, error):
        log("ChooseApplication", options.get("filename", ""))
        log_parent("ChooseApplication", str(parent_window))
        answer(reply, error, lambda code, rest: {"choice": rest[0]} if code == 0 and rest else {})

    @dbus.service.method("org.freedesktop.impl.portal.AppChooser",
                         in_signature="oas", out_signature="")
    def UpdateChoices(self, handle, choices):
        pass

    @dbus.service.method("org.freedesktop.impl.portal.Email",
                         in_signature="ossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def ComposeEmail(self, handle, app_id, parent_window, options, reply, error):
        log("ComposeEmail", *options.get("attachments", []))
        log_parent("ComposeEmail", str(parent_window))
        with open(os.path.join(os.path.dirname(os.environ["VX_PORTAL_LOG"]), "attached"), "ab") as f:
            for attachment in options.get("attachments", []):
                with open(attachment, "rb") as a:
                    f.write(a.read())
        answer(reply, error, lambda code, rest: {})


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
