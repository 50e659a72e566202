// The fake portal as a program of its own, for a bus that starts it when a
// client first calls the portal. Arguments: --hold (answer only when told
// through the control interface), --response N, --test-pid P (the test that
// offered it; it ends with that process).
#include "fake_portal.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    vx::test::FakePortal portal;
    const QStringList arguments = application.arguments();
    portal.hold = arguments.contains(QStringLiteral("--hold"));
    const qsizetype at = arguments.indexOf(QStringLiteral("--response"));
    if (at > 0 && at + 1 < arguments.size())
        portal.response = arguments[at + 1].toUInt();
    // The bus detaches what it starts and Qt does not report a lost bus, so
    // the end of the test ends a portal that a failed test left running.
    const qsizetype test = arguments.indexOf(QStringLiteral("--test-pid"));
    if (test > 0 && test + 1 < arguments.size()) {
        const int pidfd = int(::syscall(SYS_pidfd_open, arguments[test + 1].toInt(), 0));
        if (pidfd < 0)
            return 1;
        auto* ended = new QSocketNotifier(pidfd, QSocketNotifier::Read, &application);
        QObject::connect(ended, &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::SingleNode)) {
        std::fprintf(stderr, "fake portal: cannot register its object\n");
        return 1;
    }
    // Like the real frontend, it lets a newer instance take the name over.
    const auto claimed = bus.interface()->registerService(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::AllowReplacement);
    if (claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fprintf(stderr, "fake portal: cannot own the portal's name\n");
        return 1;
    }
    return application.exec();
}
