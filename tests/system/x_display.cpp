#include "x_display.h"

#include <QElapsedTimer>
#include <QThread>

#include <X11/Xutil.h>

namespace vx::test {
namespace {

// Xlib's own handler ends the process on any protocol error; a window that is
// titled but not yet mapped makes XGetImage fail that way (BadMatch), and the
// program under test would outlive the test. Failed requests answer nothing
// instead, and callers retry.
int ignoreProtocolError(Display*, XErrorEvent*) {
    return 0;
}

// Searched below the root's children too: a window manager puts each
// top-level window inside a frame of its own.
std::optional<Window> findWindowTitled(Display* display, Window parentWindow, const QString& title,
                                       int depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parentWindow, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XTextProperty name{};
        // Qt also names hidden helper windows after the application: only a
        // shown one is the window.
        XWindowAttributes attributes{};
        if (XGetWMName(display, children[i], &name) && name.value) {
            if (QString::fromUtf8(reinterpret_cast<const char*>(name.value)) == title &&
                XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(name.value);
        }
        if (!found && depth > 0)
            found = findWindowTitled(display, children[i], title, depth - 1);
    }
    XFree(children);
    return found;
}

} // namespace

XDisplay::XDisplay(const QString& name) : handle(XOpenDisplay(name.toLatin1().constData())) {
    XSetErrorHandler(ignoreProtocolError);
}

XDisplay::~XDisplay() {
    if (handle)
        XCloseDisplay(handle);
}

std::optional<Window> XDisplay::waitForWindowTitled(const QString& title,
                                                    const QProcess& program) const {
    std::optional<Window> window;
    QElapsedTimer clock;
    clock.start();
    while (!window && clock.elapsed() < 30000 && program.state() == QProcess::Running) {
        window = findWindowTitled(handle, DefaultRootWindow(handle), title, 2);
        QThread::msleep(50);
    }
    return window;
}

QRect XDisplay::frameOf(Window window) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(handle, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(handle, window, DefaultRootWindow(handle), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

QImage XDisplay::capture(Window window) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(handle, window, &attributes) || attributes.map_state != IsViewable)
        return {};
    const QRect frame = frameOf(window);
    XImage* image =
        XGetImage(handle, window, 0, 0, frame.width(), frame.height(), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage result(frame.width(), frame.height(), QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            result.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
    XDestroyImage(image);
    return result;
}

QImage XDisplay::waitForCornerColor(Window window, const QColor& color) const {
    QImage shot;
    QElapsedTimer clock;
    clock.start();
    do {
        QThread::msleep(200);
        shot = capture(window);
    } while (clock.elapsed() < 30000 &&
             (shot.isNull() || QColor(shot.pixel(4, shot.height() - 4)) != color));
    return shot;
}

} // namespace vx::test
