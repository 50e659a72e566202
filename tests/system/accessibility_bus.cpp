#include "accessibility_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace vx::test {
namespace {

bool alive(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const QByteArray line = file.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return !state.isEmpty() && state != "Z" && state != "X";
}

// Every running process that was given this environment entry. D-Bus
// activation detaches what it starts from the daemon, so the tree of the
// daemon's children does not find them; their environment does.
QList<qint64> processesWith(const QByteArray& entry) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : entries) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        QFile environ(QStringLiteral("/proc/%1/environ").arg(name));
        if (number && environ.open(QIODevice::ReadOnly) &&
            environ.readAll().split('\0').contains(entry) && alive(pid))
            found << pid;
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
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1"),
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
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(
                         QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                         QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                     QDBus::Block, 60000);
        if (reply.type() != QDBusMessage::ReplyMessage ||
            reply.arguments().value(0).toString().isEmpty()) {
            m_failure =
                QStringLiteral("the accessibility bus did not start: ") + reply.errorMessage();
        } else {
            // What a screen reader says when it starts; Qt looks at it once,
            // when a program starts, and stays off the bus while it is false.
            QDBusMessage set = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
            set << QStringLiteral("org.a11y.Status") << QStringLiteral("ScreenReaderEnabled")
                << QVariant::fromValue(QDBusVariant(true));
            const QDBusMessage done = bus.call(set, QDBus::Block, 20000);
            if (done.type() != QDBusMessage::ReplyMessage)
                m_failure =
                    QStringLiteral("the screen reader flag was refused: ") + done.errorMessage();
        }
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
    // The launcher, the accessibility bus and the registry end when their
    // bus goes; ended here too, none can outlive the test whatever their
    // version does.
    const QByteArray mark = "XDG_RUNTIME_DIR=" + m_runtime.toLocal8Bit();
    for (const qint64 pid : processesWith(mark))
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QElapsedTimer clock;
    clock.start();
    while (!processesWith(mark).isEmpty() && clock.elapsed() < 10000)
        QThread::msleep(50);
    for (const qint64 pid : processesWith(mark))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace vx::test
