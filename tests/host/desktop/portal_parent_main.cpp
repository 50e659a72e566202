// A window of the platform the environment names, sharing a file through
// the host's portal service as the program does: argument 1 the file,
// argument 2 the target's index. Prints the platform and the window's id,
// then the outcome, and exits 0 once the share has ended.
#include "host/desktop/share_portal.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>

namespace {

// Drawn, so that a compositor maps it as it maps the program's window.
class FilledWindow final : public QRasterWindow {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkBlue);
    }
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3)
        return 2;
    FilledWindow window;
    window.setTitle(QStringLiteral("portal parent"));
    window.resize(320, 200);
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
    vx::host::PortalShareService share(&window);
    try {
        const vx::ShareOutcome outcome = QCoro::waitFor(share.shareFile(
            arguments[1], QStringLiteral("text/csv"), QRectF(), arguments[2].toInt()));
        std::printf("outcome %d\n", int(outcome));
    } catch (const std::exception& error) {
        std::printf("failed %s\n", error.what());
    }
    return 0;
}
