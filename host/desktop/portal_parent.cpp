/*
 * Works out the window's portal name once, in the constructor, by the platform Qt runs on. Each
 * path that cannot finish leaves the handle an empty string, and the Wayland export is kept as a
 * member because its handle depends on it.
 */
#include "host/desktop/portal_parent.h"

#include "host/desktop/foreign_export.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

namespace vx::host {

PortalParent::PortalParent(QWindow* window) {
    // Checked before winId(), which would create the native window if there were none yet.
    if (!window || !window->handle())
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        // Hex without a prefix: id 60817415 becomes "x11:3a00007".
        m_handle = QStringLiteral("x11:") + QString::number(window->winId(), 16);
    } else if (platform.startsWith(QLatin1String("wayland"))) {
        // Qt 6.4 has no public call for the window's surface; its native
        // interface hands out the objects it made.
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        if (!native)
            return;
        auto* display =
            static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
        auto* surface =
            static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window));
        m_export = ForeignExport::exportSurface(display, surface);
        if (m_export)
            m_handle = QStringLiteral("wayland:") + QString::fromStdString(m_export->handle());
    }
}

// Defined here because deleting m_export needs the complete ForeignExport, which the header only
// declares.
PortalParent::~PortalParent() = default;

} // namespace vx::host
