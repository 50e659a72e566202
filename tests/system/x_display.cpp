#include "x_display.h"

#include <QElapsedTimer>
#include <QThread>

#include <X11/Xutil.h>

namespace vx::test {
namespace {

std::optional<Window> findWindowTitled(Display* display, const QString& title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XTextProperty name{};
        if (XGetWMName(display, children[i], &name) && name.value) {
            if (QString::fromUtf8(reinterpret_cast<const char*>(name.value)) == title)
                found = children[i];
            XFree(name.value);
        }
    }
    XFree(children);
    return found;
}

} // namespace

XDisplay::XDisplay(const QString& name) : handle(XOpenDisplay(name.toLatin1().constData())) {}

XDisplay::~XDisplay() {
    if (handle)
        XCloseDisplay(handle);
}

std::optional<Window> XDisplay::waitForWindowTitled(const QString& title, const QProcess& program) const {
    std::optional<Window> window;
    QElapsedTimer clock;
    clock.start();
    while (!window && clock.elapsed() < 30000 && program.state() == QProcess::Running) {
        window = findWindowTitled(handle, title);
        QThread::msleep(50);
    }
    return window;
}

} // namespace vx::test
