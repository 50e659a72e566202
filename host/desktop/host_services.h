#pragma once

#include "platform_services.h"

#include <QPointer>
#include <QWindow>

namespace vx::host {

// The save dialog: the widget file dialog, since Qt Quick's refuses to
// preselect a file name that does not exist yet.
class WidgetFileDialogService final : public FileDialogService {
public:
    explicit WidgetFileDialogService(QWindow* parent) : m_parent(parent) {}
    QCoro::Task<std::optional<QString>> saveFileLocation(SaveDialogRequest request) override;

private:
    QPointer<QWindow> m_parent;
};

} // namespace vx::host
