/*
 * Asks the user for a save location with a QFileDialog in a coroutine: it opens the dialog,
 * suspends until that finishes, and gives the chosen path, or nothing when the user cancels.
 */
#include "host_services.h"

#include <QFileDialog>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace vx::host {

QCoro::Task<std::optional<QString>>
WidgetFileDialogService::saveFileLocation(SaveDialogRequest request) {
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setWindowTitle(request.title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("%1 (%2)").arg(request.filterName,
                                                       request.patterns.join(QLatin1Char(' '))));
    dialog->setDefaultSuffix(request.defaultSuffix);
    dialog->selectFile(request.suggestedName);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->winId(); // creates the native window so it can be made transient
    // The parent pointer turns null once the window is destroyed; the dialog then opens without a
    // transient parent.
    if (m_parent && dialog->windowHandle())
        dialog->windowHandle()->setTransientParent(m_parent);
    dialog->open();
    auto finished = qCoro(dialog.get(), &QDialog::finished);
    // The coroutine frame owns the dialog, so it stays alive while suspended here and is deleted
    // on either return.
    const auto result = co_await finished;
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

} // namespace vx::host
