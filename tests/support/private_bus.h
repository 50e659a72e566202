#pragma once

// Private D-Bus session buses for tests, with the programs they start on
// demand taken only from the test's own folder.
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace vx::test {

// A bus of our own: no desktop portal unless the test starts its fake or
// offers the bus a program to start when a client first calls the portal.
class PrivateBus {
  public:
    // The programs the bus starts inherit its environment, which the
    // preparation may add to (and place their files in the bus's folder).
    using Preparation =
        std::function<void(const QString& folder, QProcessEnvironment& environment)>;

    explicit PrivateBus(const Preparation& prepare = {}) {
        QDir(folder.path()).mkpath(QStringLiteral("dbus-1/services"));
        QFile config(folder.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // Services are activated only from the test's own folder, so a
        // desktop's real portal cannot start on this bus.
        config.write(
            QStringLiteral(
                R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(folder.path(), serviceFolder())
                .toUtf8());
        config.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.path());
        // The test's folder comes first; the system's folders stay after it,
        // since partners need what they hold (GIO modules such as
        // glib-networking abort without the system's GSettings schemas).
        const QString systemData = environment.value(QStringLiteral("XDG_DATA_DIRS"));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                           folder.path() + QLatin1Char(':') +
                               (systemData.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share")
                                                     : systemData));
        if (prepare)
            prepare(folder.path(), environment);
        daemon.setProcessEnvironment(environment);
        // The programs the bus starts write where the daemon writes: their
        // errors land in the test's output, so a partner that fails says why.
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config.fileName(),
                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon.waitForStarted() && daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
        // Past the address, the daemon's standard output is its partners'.
        QObject::connect(&daemon, &QProcess::readyReadStandardOutput, &daemon,
                         [this] { passOnOutput(); });
        passOnOutput();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
        passOnOutput();
    }
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address, name);
    }
    QString serviceFolder() const { return folder.filePath(QStringLiteral("dbus-1/services")); }
    // The bus starts this program when a client calls a name nobody owns.
    void offer(const QString& name, const QString& program, const QStringList& arguments) {
        QFile service(serviceFolder() + QLatin1Char('/') + name + QStringLiteral(".service"));
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.write(
            QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n")
                .arg(name, QStringList(QStringList{program} + arguments).join(QLatin1Char(' ')))
                .toUtf8());
    }

    QTemporaryDir folder;
    QProcess daemon;
    QString address;

  private:
    void passOnOutput() {
        const QByteArray output = daemon.readAllStandardOutput();
        std::fwrite(output.constData(), 1, static_cast<size_t>(output.size()), stdout);
        std::fflush(stdout);
    }
};

// A bus on which the first call to the desktop portal starts Debian's portal
// frontend, with the test backend (tests/host/desktop/portal_backend.py)
// behind it for the dialogs a desktop would show, answered as the test says.
class PortalFrontendBus : public PrivateBus {
  public:
    static inline const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");

    // The backend's interfaces the desktop's .portal file lists: the frontend
    // offers only the portals whose backend interface is listed.
    static inline const QStringList kAllBackends = {
        QStringLiteral("org.freedesktop.impl.portal.AppChooser"),
        QStringLiteral("org.freedesktop.impl.portal.Email")};

    explicit PortalFrontendBus(const QStringList& backends = kAllBackends)
        : PrivateBus([backends](const QString& folder, QProcessEnvironment& environment) {
              prepare(folder, environment, backends);
          }) {}

    // What the test backend answers to the next dialog: "0 APP" picks the
    // application APP, "0" sends the e-mail, "1" closes the dialog, anything
    // else makes it fail.
    // The backend reads the file while a dialog is open: it is replaced whole,
    // so it never sees it emptied (which would make the dialog fail).
    void answerWith(const QByteArray& answer) {
        QSaveFile file(folder.filePath(QStringLiteral("answer")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(answer);
        ASSERT_TRUE(file.commit());
    }
    // "dialogs": one line per dialog the backend showed; "viewed": the files
    // the picked application was given, "viewed-content" what it read in them;
    // "attached": what the e-mail dialog read in its attachments.
    QByteArray read(const QString& name) const {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

  private:
    static void prepare(const QString& folder, QProcessEnvironment& environment,
                        const QStringList& backends) {
        const auto write = [&](const QString& name, const QString& text) {
            QDir(folder).mkpath(QFileInfo(folder + QLatin1Char('/') + name).path());
            QFile file(folder + QLatin1Char('/') + name);
            if (file.open(QIODevice::WriteOnly))
                file.write(text.toUtf8());
        };
        const auto service = [&](const QString& name, const QString& exec) {
            write(QStringLiteral("dbus-1/services/%1.service").arg(name),
                  QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, exec));
        };
        service(QStringLiteral("org.freedesktop.portal.Desktop"), kFrontend);
        service(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                QStringLiteral("/usr/libexec/xdg-permission-store"));
        service(QStringLiteral("org.freedesktop.impl.portal.desktop.vxtest"),
                QStringLiteral("/usr/bin/python3 ") + qEnvironmentVariable("VX_SOURCE_DIR") +
                    QStringLiteral("/tests/host/desktop/portal_backend.py"));
        // This frontend picks a backend by the desktop's name, from .portal
        // files in one folder only.
        write(QStringLiteral("xdg-desktop-portal/portals/vxtest.portal"),
              QStringLiteral("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.vxtest\n"
                             "Interfaces=%1;\nUseIn=vxtest\n")
                  .arg(backends.join(QLatin1Char(';'))));
        // The application the user picks; it notes the file it was given.
        write(QStringLiteral("viewer"),
              QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> %1/viewed\n"
                             "cat \"$1\" >> %1/viewed-content\n")
                  .arg(folder));
        QFile::setPermissions(folder + QStringLiteral("/viewer"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write(QStringLiteral("applications/vxtest-viewer.desktop"),
              QStringLiteral(
                  "[Desktop Entry]\nType=Application\nName=Viewer\nMimeType=text/csv;text/plain;\n"
                  "Exec=%1/viewer %f\n")
                  .arg(folder));
        QDir(folder).mkpath(QStringLiteral("run"));
        QFile::setPermissions(folder + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"),
                           folder + QStringLiteral("/xdg-desktop-portal/portals"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("vxtest"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/run"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("HOME"), folder);
        environment.insert(QStringLiteral("VX_PORTAL_ANSWER"), folder + QStringLiteral("/answer"));
        environment.insert(QStringLiteral("VX_PORTAL_LOG"), folder + QStringLiteral("/dialogs"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
};

} // namespace vx::test
