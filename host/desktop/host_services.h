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

// Opens web addresses with the desktop's default handler.
class DesktopUrlOpener final : public UrlOpenerService {
public:
    QCoro::Task<bool> openExternal(QUrl url) override;
};

} // namespace vx::host
