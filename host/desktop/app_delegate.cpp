/*
 * Makes the application quit once its last window has been closed.
 */
#include "app_delegate.h"

#include <QGuiApplication>

namespace vx::host {

AppDelegate::AppDelegate(QGuiApplication& application) {
    application.setQuitOnLastWindowClosed(terminatesAfterLastWindowClosed());
}

} // namespace vx::host
