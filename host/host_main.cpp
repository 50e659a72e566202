#include "host_main.h"

#include "app_delegate.h"
#include "main_window.h"

#include <QApplication>

namespace vx::host {

int runHost(int argc, char** argv) {
    // A widget application, because the save dialog is the widget file dialog.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexalon"));
    QApplication::setOrganizationName(QStringLiteral("Tavrel"));
    AppDelegate delegate(application);
    auto window = MainWindow::load();
    window->show();
    return QApplication::exec();
}

} // namespace vx::host
