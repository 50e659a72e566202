#include "host/desktop/file_dialog_service.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace vx::host {
namespace {

// The folder the save dialog opens in: where the last file went in this run,
// else the user's documents, else home; never the program's working folder.
QString startFolder(const QString& lastFolder) {
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        return lastFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

} // namespace

QCoro::Task<std::optional<QString>>
WidgetFileDialogService::saveFileLocation(SaveDialogRequest request) {
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setWindowTitle(request.title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(
        QStringLiteral("%1 (%2)").arg(request.filterName, request.patterns.join(QLatin1Char(' '))));
    dialog->setDefaultSuffix(request.defaultSuffix);
    const std::shared_ptr<QString> lastFolder = m_lastFolder;
    dialog->setDirectory(startFolder(*lastFolder));
    dialog->selectFile(request.suggestedName);
    // On Wayland the desktop's own chooser (GTK's, through Qt's GTK theme) is
    // shown with no parent: nothing in Qt 6.4 attaches it to a Wayland
    // window. Qt's dialog is a child window of ours there.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->winId(); // creates the native window so it can be made transient
    if (m_parent && dialog->windowHandle())
        dialog->windowHandle()->setTransientParent(m_parent);
    dialog->open();
    auto finished = qCoro(dialog.get(), &QDialog::finished);
    const auto result = co_await finished;
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    const QString chosen = dialog->selectedFiles().constFirst();
    *lastFolder = QFileInfo(chosen).absolutePath();
    co_return chosen;
}

} // namespace vx::host
