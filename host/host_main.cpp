#include "host/host_main.h"

#include "host/command_line.h"
#include "host/desktop/main_window.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace vx::host {

int runHost(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("Vexalon"));
    QApplication::setApplicationVersion(QStringLiteral(VX_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Tavrel"));
    if (const auto exitCode = handleCommandLine(argc, argv))
        return *exitCode;

    // A widget application, because the save dialog is the widget file dialog.
    QApplication application(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral(VX_APP_ID));
    // The program ends with its last window; there is no state to restore.
    QApplication::setQuitOnLastWindowClosed(true);
    scaleScreensForTheFrame();
    std::unique_ptr<MainWindow> window;
    try {
        window = MainWindow::load();
    } catch (const ProbeEngineError& error) {
        // Out of descriptors or threads: say so, rather than abort.
        std::fprintf(stderr, "%s: %s\n", qPrintable(QApplication::applicationName()), error.what());
        return EXIT_FAILURE;
    }
    window->show();
    return QApplication::exec();
}

} // namespace vx::host
