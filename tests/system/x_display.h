#pragma once

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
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

    // The shown top-level window with this title, waited for while the program runs (30 s at most).
    std::optional<Window> waitForWindowTitled(const QString& title, const QProcess& program) const;
    // The window's place on the screen and its size.
    QRect frameOf(Window window) const;
    // What the window shows now (a null image when it cannot be read).
    QImage capture(Window window) const;
    // Captures until the pixel near the bottom left corner has this color (30 s
    // at most; a busy machine may need a while for the first frame) and returns
    // the last capture.
    QImage waitForCornerColor(Window window, const QColor& color) const;

    Display* handle;
};

} // namespace vx::test
