// The portal's dialogs belong to our window: the parent each call names, as
// the desktop's backend receives it over the bus from Debian's portal
// frontend, for a window on a real X server and on a real Wayland compositor.
#include "private_bus.h"
#include "qt_printers.h"
#include "weston.h"
#include "xvfb.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>

namespace {

using vx::test::PortalFrontendBus;

class PortalParent : public ::testing::Test {
  protected:
    void SetUp() override {
        // A package, not a kernel feature: its absence fails the test.
        ASSERT_TRUE(QFile::exists(PortalFrontendBus::kFrontend))
            << PortalFrontendBus::kFrontend.toStdString()
            << " is missing; scripts/setup installs it";
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        QFile file(folder.filePath(QStringLiteral("VX-1-00000000000000ab.csv")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF\"IP address\"\r\n");
        staged = file.fileName();
    }

    struct Shared {
        QString platform, window, outcome;
    };
    // Shares the file with the target from a window of the client on that
    // display; the user closes the portal's dialog.
    Shared share(const QList<std::pair<QString, QString>>& display, const QStringList& hidden,
                 int target) {
        bus.answerWith("1");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : hidden)
            environment.remove(name);
        environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
        for (const auto& [name, value] : display)
            environment.insert(name, value);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        QProcess client;
        client.setProcessEnvironment(environment);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(VX_PORTAL_PARENT_CLIENT), {staged, QString::number(target)});
        Shared result;
        if (!client.waitForFinished(60000)) {
            client.kill();
            client.waitForFinished();
            ADD_FAILURE() << "the client did not end";
            return result;
        }
        EXPECT_EQ(client.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(client.readAllStandardOutput()).split(u'\n');
        const QStringList first = lines.value(0).split(u' ');
        result.platform = first.value(0);
        result.window = first.value(1);
        result.outcome = lines.value(1);
        return result;
    }
    QStringList parents() const {
        return QString::fromUtf8(bus.read(QStringLiteral("parents")))
            .split(u'\n', Qt::SkipEmptyParts);
    }

    PortalFrontendBus bus;
    QTemporaryDir folder;
    QString staged;
};

// Without the window named ("" for both), the desktop opens its chooser
// unattached, behind or beside the window.
TEST_F(PortalParent, OnX11EachDialogNamesTheWindowByItsId) {
    vx::test::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();
    auto display = server.clientEnvironment();
    display.append({QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")});
    const std::pair<int, QString> targets[] = {{0, QStringLiteral("ChooseApplication")},
                                               {1, QStringLiteral("ComposeEmail")}};
    for (const auto& [target, dialog] : targets) {
        SCOPED_TRACE(dialog.toStdString());
        const qsizetype before = parents().size();
        const Shared shared = share(display, {QStringLiteral("WAYLAND_DISPLAY")}, target);
        EXPECT_EQ(shared.platform, QStringLiteral("xcb"));
        ASSERT_FALSE(shared.window.isEmpty());
        EXPECT_EQ(shared.outcome, QStringLiteral("outcome 1")) << "the dialog was closed";
        EXPECT_EQ(parents().mid(before),
                  QStringList{QStringLiteral("%1 'x11:%2'").arg(dialog, shared.window)});
    }
}

// weston offers no xdg-foreign exporter, so there is no handle to give: the
// parent is empty rather than an X11 id or a "wayland:" without a handle.
TEST_F(PortalParent, OnWestonWithoutAnExporterTheParentIsEmpty) {
    vx::test::Weston weston;
    if (weston.machineLacksDisplay())
        GTEST_SKIP() << weston.failure().toStdString();
    ASSERT_TRUE(weston.running()) << weston.failure().toStdString() << "\n"
                                  << weston.log().toStdString();
    const std::pair<int, QString> targets[] = {{0, QStringLiteral("ChooseApplication")},
                                               {1, QStringLiteral("ComposeEmail")}};
    for (const auto& [target, dialog] : targets) {
        SCOPED_TRACE(dialog.toStdString());
        const qsizetype before = parents().size();
        const Shared shared =
            share(weston.clientEnvironment(), vx::test::Weston::hiddenFromClients(), target);
        EXPECT_EQ(shared.platform, QStringLiteral("wayland"));
        EXPECT_EQ(shared.outcome, QStringLiteral("outcome 1")) << "the dialog was closed";
        EXPECT_EQ(parents().mid(before), QStringList{QStringLiteral("%1 ''").arg(dialog)});
    }
}

} // namespace
