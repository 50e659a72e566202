// A window of the platform the environment names, opening the host's dialogs
// as the program does, for a test to see which window they belong to.
//   share FILE TARGET  shares the file with the target's index through the
//                      portal service; prints the outcome and exits 0 once
//                      the share has ended
//   save               opens the save dialog; prints which dialog it is
//                      ("widget" with "parented" or "unparented", or
//                      "native", the desktop's own), and exits 0 when its
//                      standard input closes
// First prints the platform and the window's id in hex.
#include "host/desktop/file_dialog_service.h"
#include "host/desktop/share_portal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

// Drawn, so that a compositor maps it as it maps the program's window.
class FilledWindow final : public QRasterWindow {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkBlue);
    }
};

int share(QWindow& window, const QString& file, int target) {
    vx::host::PortalShareService service(&window);
    try {
        const vx::ShareOutcome outcome =
            QCoro::waitFor(service.shareFile(file, QStringLiteral("text/csv"), QRectF(), target));
        std::printf("outcome %d\n", int(outcome));
    } catch (const std::exception& error) {
        std::printf("failed %s\n", error.what());
    }
    return 0;
}

// Which dialog shows, once one does.
QString shownDialog(const QWindow& window) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog)
            continue;
        if (!dialog->isVisible())
            continue;
        // The desktop's own stands in for a dialog that is never on screen.
        if (dialog->testAttribute(Qt::WA_DontShowOnScreen))
            return QStringLiteral("native");
        return dialog->windowHandle() && dialog->windowHandle()->transientParent() == &window
                   ? QStringLiteral("widget parented")
                   : QStringLiteral("widget unparented");
    }
    return {};
}

int save(QWindow& window) {
    vx::host::WidgetFileDialogService service(&window);
    vx::SaveDialogRequest request;
    request.title = QStringLiteral("Save CSV");
    request.suggestedName = QStringLiteral("VX-1.csv");
    request.filterName = QStringLiteral("CSV spreadsheet");
    request.patterns = {QStringLiteral("*.csv")};
    request.defaultSuffix = QStringLiteral("csv");
    auto choosing = service.saveFileLocation(request);
    QElapsedTimer clock;
    clock.start();
    QString shown;
    while ((shown = shownDialog(window)).isEmpty() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("%s\n", qPrintable(shown.isEmpty() ? QStringLiteral("none") : shown));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [] { QCoreApplication::exit(0); });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    FilledWindow window;
    window.setTitle(QStringLiteral("dialog parent"));
    window.resize(480, 320);
    window.show();
    QElapsedTimer clock;
    clock.start();
    while (!window.isExposed() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!window.isExposed()) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    std::printf("%s %llx\n", qPrintable(QGuiApplication::platformName()),
                static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
    if (arguments.value(1) == QLatin1String("share") && arguments.size() == 4)
        return share(window, arguments[2], arguments[3].toInt());
    if (arguments.value(1) == QLatin1String("save"))
        return save(window);
    return 2;
}
