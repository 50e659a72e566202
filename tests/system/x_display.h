#pragma once

#include <QProcess>
#include <QString>

#include <X11/Xlib.h>

#include <optional>

namespace vx::test {

// A client connection to a (test) X server.
struct XDisplay {
    explicit XDisplay(const QString& name);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // The top-level window with this title, waited for while the program runs (30 s at most).
    std::optional<Window> waitForWindowTitled(const QString& title, const QProcess& program) const;

    Display* handle;
};

} // namespace vx::test
