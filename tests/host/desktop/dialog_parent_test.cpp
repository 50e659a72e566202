// The dialogs the host opens belong to our window, for a window on a real X
// server and on a real Wayland compositor: the parent each portal call names,
// as the desktop's backend receives it over the bus from Debian's portal
// frontend; and the save dialog in GNOME's configuration (Qt's GTK theme).
#include "private_bus.h"
#include "qt_printers.h"
#include "weston.h"
#include "xvfb.h"

// Last: the X11 headers define macros that Qt's headers trip over.
#include "x_display.h"

#include <X11/Xutil.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>

namespace {

using vx::test::PortalFrontendBus;

class DialogParent : public ::testing::Test {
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
        client.start(QStringLiteral(VX_DIALOG_PARENT_CLIENT),
                     {QStringLiteral("share"), staged, QString::number(target)});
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
TEST_F(DialogParent, OnX11EachDialogNamesTheWindowByItsId) {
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
TEST_F(DialogParent, OnWestonWithoutAnExporterTheParentIsEmpty) {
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

// The save dialog with Qt's GTK theme, as a standard GNOME install has it.
class SaveDialogParent : public ::testing::Test {
  protected:
    // Starts the client's save dialog on that display; its first line, the
    // platform and the window's id, and the second, the dialog shown.
    bool open(const QList<std::pair<QString, QString>>& display, const QStringList& hidden) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : hidden)
            environment.remove(name);
        environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
        for (const auto& [name, value] : display)
            environment.insert(name, value);
        environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.filePath(QStringLiteral("config")));
        client.setProcessEnvironment(environment);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(VX_DIALOG_PARENT_CLIENT), {QStringLiteral("save")});
        const auto line = [&] {
            while (!client.canReadLine() && client.waitForReadyRead(30000)) {
            }
            return QString::fromUtf8(client.readLine()).trimmed();
        };
        const QStringList first = line().split(u' ');
        platform = first.value(0);
        window = first.value(1);
        dialog = line();
        return !dialog.isEmpty();
    }
    // Ends the client while its display is still there.
    void finish() {
        if (client.state() == QProcess::NotRunning)
            return;
        client.closeWriteChannel();
        if (!client.waitForFinished(20000)) {
            client.kill();
            client.waitForFinished();
        }
    }
    ~SaveDialogParent() override { finish(); }

    QTemporaryDir home;
    QProcess client;
    QString platform, window, dialog;
};

// X11: GTK's chooser, which Qt's GTK theme makes transient for the window it
// is given, so the window manager keeps it over ours. Without a parent it
// has no WM_TRANSIENT_FOR.
TEST_F(SaveDialogParent, OnX11GtksChooserIsTransientForTheWindow) {
    vx::test::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();
    auto display = server.clientEnvironment();
    display.append({QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")});
    ASSERT_TRUE(open(display, {QStringLiteral("WAYLAND_DISPLAY")})) << "the client showed nothing";
    EXPECT_EQ(platform, QStringLiteral("xcb"));
    EXPECT_EQ(dialog, QStringLiteral("native")) << "not GNOME's configuration: GTK's chooser";
    vx::test::XDisplay x(server.display());
    ASSERT_NE(x.handle, nullptr);
    const std::optional<Window> chooser = x.waitForWindowTitled(QStringLiteral("Save CSV"), client);
    ASSERT_TRUE(chooser) << "no window titled Save CSV";
    Window parent = 0;
    ASSERT_TRUE(XGetTransientForHint(x.handle, *chooser, &parent)) << "the chooser has no parent";
    EXPECT_EQ(QString::number(parent, 16), window);
    finish();
}

// Wayland: nothing in Qt 6.4 attaches GTK's chooser to a Wayland window, so
// the dialog is Qt's own, a child window of ours.
TEST_F(SaveDialogParent, OnWestonTheDialogIsAChildWindowOfOurs) {
    vx::test::Weston weston;
    if (weston.machineLacksDisplay())
        GTEST_SKIP() << weston.failure().toStdString();
    ASSERT_TRUE(weston.running()) << weston.failure().toStdString() << "\n"
                                  << weston.log().toStdString();
    auto display = weston.clientEnvironment();
    // GTK finds the compositor in the runtime folder, as on a desktop.
    display.append({QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(weston.socket()).path()});
    ASSERT_TRUE(open(display, vx::test::Weston::hiddenFromClients()))
        << "the client showed nothing";
    EXPECT_EQ(platform, QStringLiteral("wayland"));
    EXPECT_EQ(dialog, QStringLiteral("widget parented"));
    finish();
}

} // namespace
