#pragma once

#include "platform/platform_services.h"

#include <QDBusConnection>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

namespace vx::host {

// The desktop's hand-off targets for a file.
enum class ShareTarget { OpenWith, Email };

// The share menu on Linux, which has no system one: a menu of the desktop
// portal's hand-off targets at the anchor; the chosen one goes to
// xdg-desktop-portal (open with an application the user picks, or compose an
// e-mail with the file attached). Without a portal the file opens in the
// default application and the outcome is unknown.
class PortalShareService final : public ShareService {
  public:
    // The target the user picked at the anchor (window coordinates), or
    // nothing when the menu was closed.
    using TargetChooser = std::function<QCoro::Task<std::optional<ShareTarget>>(QRectF anchor)>;
    // Opens the file in the default application; false when nothing could.
    using DefaultOpener = std::function<QCoro::Task<bool>(QUrl)>;

    PortalShareService(QDBusConnection bus, TargetChooser chooser, DefaultOpener openDefault);
    // The session bus, a menu over the window and the desktop's opener
    // (the same one that opens links).
    explicit PortalShareService(QWindow* window);

    QCoro::Task<ShareOutcome> shareFile(QString path, QString mimeType, QRectF anchor) override;

    // Hands the file to the portal's target and maps its response.
    QCoro::Task<ShareOutcome> handOff(ShareTarget target, QString path);

  private:
    QDBusConnection m_bus;
    TargetChooser m_chooser;
    DefaultOpener m_openDefault;
};

// A popup menu of the targets at the anchor of the window.
QCoro::Task<std::optional<ShareTarget>> chooseTargetWithMenu(QPointer<QWindow> window,
                                                             QRectF anchor);

} // namespace vx::host
