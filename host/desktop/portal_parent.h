#pragma once

#include <QString>

#include <memory>

class QWindow;

namespace vx::host {

class ForeignExport;

// Our window as a desktop portal names the parent of its dialog, so that the
// dialog opens over it and belongs to it: "x11:" and the window's id in hex
// on X11; on Wayland "wayland:" and the handle the compositor exports for the
// window, valid while this object lives; "" where neither can be given (no
// window, a window not on screen, a compositor without an exporter).
class PortalParent {
  public:
    explicit PortalParent(QWindow* window);
    ~PortalParent();
    PortalParent(const PortalParent&) = delete;
    PortalParent& operator=(const PortalParent&) = delete;

    const QString& handle() const { return m_handle; }

  private:
    std::unique_ptr<ForeignExport> m_export;
    QString m_handle;
};

} // namespace vx::host
