/*
 * Starts a separate X server process and blocks the constructor until its socket appears, for ten
 * seconds at most. It takes the first number from 90 to 189 that shows no trace of a server. The
 * outcome is either a ready server or a failure text, so callers check running() before they use
 * the display.
 */
#include "xvfb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace vx::test {

Xvfb::Xvfb(QSize screen) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_failure = QStringLiteral("Xvfb is not installed");
        return;
    }
    for (int number = 90; number < 190; ++number) {
        // Either trace, lock file or socket, rules the number out.
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
            QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            continue;
        m_number = number;
        break;
    }
    if (m_number < 0) {
        m_failure = QStringLiteral("no free X display number");
        return;
    }
    m_server.setProgram(program);
    m_server.setArguments({display(), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start();
    QElapsedTimer clock;
    clock.start();
    // A server that exits early ends the wait at once.
    while (clock.elapsed() < 10000 && m_server.state() != QProcess::NotRunning) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(m_number))) {
            m_ready = true;
            return;
        }
        QThread::msleep(20);
    }
    m_failure = QStringLiteral("Xvfb did not start");
}

QList<std::pair<QString, QString>> Xvfb::clientEnvironment() const {
    return {{QStringLiteral("DISPLAY"), display()},
            {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=/dev/null/no-session-bus")}};
}

Xvfb::~Xvfb() {
    if (m_server.state() != QProcess::NotRunning) {
        // Terminating, unlike killing, gives the server the chance to remove its lock and socket
        // files.
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
}

} // namespace vx::test
