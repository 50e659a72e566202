#pragma once

#include "platform/platform_services.h"

#include <QPointer>
#include <QString>
#include <QWindow>

#include <memory>

namespace vx::host {

// The save dialog: the widget file dialog, since Qt Quick's refuses to
// preselect a file name that does not exist yet; the desktop's own chooser
// where Qt can make it a child of the window (X11), Qt's own elsewhere.
class WidgetFileDialogService final : public FileDialogService {
  public:
    explicit WidgetFileDialogService(QWindow* parent) : m_parent(parent) {}
    QCoro::Task<std::optional<QString>> saveFileLocation(SaveDialogRequest request) override;

  private:
    QPointer<QWindow> m_parent;
    // Where the last accepted file went, for this run only (nothing is kept).
    // Shared with a dialog still open, which may outlive this service.
    std::shared_ptr<QString> m_lastFolder = std::make_shared<QString>();
};

} // namespace vx::host
