#pragma once

#include "platform/platform_services.h"

#include <QDBusConnection>
#include <QPointer>
#include <QWindow>

#include <functional>

namespace vx::host {

// The desktop's hand-off targets for a file, in the order of targets().
enum class ShareTarget { OpenWith, Email };

// The share menu on Linux, which has no system one: the window lists the
// desktop portal's hand-off targets itself, and the chosen one goes to
// xdg-desktop-portal (open with an application the user picks, or compose an
// e-mail with the file attached), whose dialog is made a child of the window.
// Without a portal the file opens in the default application and the outcome
// is unknown.
class PortalShareService final : public ShareService {
  public:
    // Opens the file in the default application; false when nothing could.
    using DefaultOpener = std::function<QCoro::Task<bool>(QUrl)>;

    // The portal's dialogs belong to `parent` (none: to no window).
    PortalShareService(QDBusConnection bus, QPointer<QWindow> parent, DefaultOpener openDefault);
    // The session bus, the window as the dialogs' parent and the desktop's
    // opener (the same one that opens links).
    explicit PortalShareService(QWindow* window);

    // "Open with…" and "Email…".
    QStringList targets() const override;
    QCoro::Task<ShareOutcome> shareFile(QString path, QString mimeType, QRectF anchor,
                                        int target) override;

    // Hands the file to the portal's target and maps its response.
    QCoro::Task<ShareOutcome> handOff(ShareTarget target, QString path);

  private:
    QDBusConnection m_bus;
    QPointer<QWindow> m_parent;
    DefaultOpener m_openDefault;
};

} // namespace vx::host
