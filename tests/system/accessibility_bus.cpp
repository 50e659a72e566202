#include "accessibility_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace vx::test {
namespace {

struct ProcessState {
    qint64 parent = 0;
    char state = 0; // 0: gone
};

ProcessState stateOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const QByteArray line = file.readAll();
    const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 2 || rest[0].isEmpty())
        return {};
    return {rest[1].toLongLong(), rest[0].at(0)};
}

bool alive(qint64 pid) {
    const char state = stateOf(pid).state;
    return state != 0 && state != 'Z' && state != 'X';
}

// The process and everything under it, whoever started what.
QSet<qint64> withDescendants(qint64 root) {
    QSet<qint64> found{root};
    bool grew = true;
    while (grew) {
        grew = false;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (number && !found.contains(pid) && found.contains(stateOf(pid).parent)) {
                found.insert(pid);
                grew = true;
            }
        }
    }
    return found;
}

} // namespace

AccessibilityBus::AccessibilityBus(const QString& display) {
    m_runtime = m_folder.filePath(QStringLiteral("runtime"));
    if (!m_folder.isValid() || !QDir().mkdir(m_runtime) ||
        !QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_failure = QStringLiteral("no folder for the bus");
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--address=unix:dir=") + m_folder.path()});
    if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000)) {
        m_failure = QStringLiteral("dbus-daemon did not start");
        return;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();

    // A desktop session starts the accessibility bus before its programs, and
    // a program looks for it once, when it starts: start it now.
    const QString name = QStringLiteral("vx-accessibility-bus");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 60000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toString().isEmpty())
            m_failure = QStringLiteral("the accessibility bus did not start: ") + reply.errorMessage();
    }
    QDBusConnection::disconnectFromBus(name);
}

QList<std::pair<QString, QString>> AccessibilityBus::clientEnvironment() const {
    return {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address},
            {QStringLiteral("XDG_RUNTIME_DIR"), m_runtime}};
}

AccessibilityBus::~AccessibilityBus() {
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // The launcher, the accessibility bus and the registry would each end
    // when their bus goes; ended here, none can outlive the test whatever
    // their versions do.
    QSet<qint64> started = withDescendants(m_daemon.processId());
    started.remove(m_daemon.processId());
    for (const qint64 pid : std::as_const(started))
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QElapsedTimer clock;
    clock.start();
    const auto anyAlive = [&] {
        return std::any_of(started.cbegin(), started.cend(), [](qint64 pid) { return alive(pid); });
    };
    while (anyAlive() && clock.elapsed() < 10000)
        QThread::msleep(20);
    for (const qint64 pid : std::as_const(started))
        if (alive(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace vx::test
