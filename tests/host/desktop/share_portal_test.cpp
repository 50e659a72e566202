#include "desktop_stubs.h"
#include "share_portal.h"
#include "test_support.h"

#include <QApplication>
#include <QMenu>
#include <QUrl>
#include <QWindow>

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

// A bus of our own: no desktop portal unless the test starts its fake.
class PrivateBus {
public:
    PrivateBus() {
        // Services are activated only from folders of the test's own, so a
        // desktop's real portal cannot start on this bus.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), folder.path());
        daemon.setProcessEnvironment(environment);
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--address=unix:dir=") + folder.path(),
                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (daemon.waitForStarted() && daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
    }
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address, name);
    }

    QTemporaryDir folder;
    QProcess daemon;
    QString address;
};

// Answers like the desktop portal: a request object path at once, then the
// Response signal with the configured code. Keeps what each call carried.
class FakePortal final : public QDBusVirtualObject {
public:
    struct Call {
        QString interface;
        QString member;
        QVariantMap options;
        QByteArray content; // read through the file descriptor handed over
    };
    uint response = 0;
    bool answerOnOwnPath = false; // like an old portal that ignores handle_token
    bool vanish = false;          // leaves the bus after the reply instead of answering
    std::vector<Call> calls;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        Call call{message.interface(), message.member(), {}, {}};
        const QList<QVariant> args = message.arguments();
        QDBusUnixFileDescriptor fd;
        if (call.member == QLatin1String("OpenFile") && args.size() == 3) {
            fd = args[1].value<QDBusUnixFileDescriptor>();
            call.options = qdbus_cast<QVariantMap>(args[2]);
        } else if (call.member == QLatin1String("ComposeEmail") && args.size() == 2) {
            call.options = qdbus_cast<QVariantMap>(args[1]);
            const auto fds = qdbus_cast<QList<QDBusUnixFileDescriptor>>(
                call.options.value(QStringLiteral("attachment_fds")));
            if (fds.size() == 1)
                fd = fds.first();
        } else {
            return false;
        }
        if (fd.isValid()) {
            QFile file;
            if (file.open(::dup(fd.fileDescriptor()), QIODevice::ReadOnly, QFile::AutoCloseHandle))
                call.content = file.readAll();
        }
        QString sender = message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, answerOnOwnPath ? QStringLiteral("own1")
                                             : call.options.value(QStringLiteral("handle_token")).toString());
        calls.push_back(call);
        QDBusConnection(connection).send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        // The user answers a little later.
        if (vanish) {
            QTimer::singleShot(5, [connection] {
                QDBusConnection(connection).unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            });
            return true;
        }
        const uint code = response;
        const QString destination = message.service();
        // An old portal's own path is only learnt from the reply, which the
        // client must read before the response can reach it.
        QTimer::singleShot(answerOnOwnPath ? 200 : 5, [connection, handle, code, destination] {
            QDBusMessage signal = QDBusMessage::createTargetedSignal(
                destination, handle, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            signal << code << QVariantMap();
            QDBusConnection(connection).send(signal);
        });
        return true;
    }
};

class SharePortal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        QFile file(folder.filePath(QStringLiteral("VX-1-00000000000000ab.csv")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF\"IP address\"\r\n");
        staged = file.fileName();
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("vx-app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("vx-portal"));
    }

    void startPortal() {
        QDBusConnection portalBus = bus.connect(QStringLiteral("vx-portal"));
        ASSERT_TRUE(portalBus.isConnected());
        ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                    &portal, QDBusConnection::SingleNode));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    PortalShareService service(std::optional<ShareTarget> pick) {
        return PortalShareService(
            bus.connect(QStringLiteral("vx-app")),
            [this, pick](QRectF anchor) -> QCoro::Task<std::optional<ShareTarget>> {
                anchors.push_back(anchor);
                co_return pick;
            },
            [this](QUrl url) -> QCoro::Task<bool> {
                opened.push_back(url);
                co_return openSucceeds;
            });
    }

    PrivateBus bus;
    QTemporaryDir folder;
    QString staged;
    FakePortal portal;
    std::vector<QRectF> anchors;
    std::vector<QUrl> opened;
    bool openSucceeds = true;
};

TEST_F(SharePortal, MapsThePortalResponseOfEachTarget) {
    startPortal();
    struct Case {
        ShareTarget target;
        uint response;
        bool ownPath;
        ShareOutcome outcome;
    };
    const Case cases[] = {
        {ShareTarget::OpenWith, 0, false, ShareOutcome::HandedOff},
        {ShareTarget::OpenWith, 1, false, ShareOutcome::Dismissed},
        {ShareTarget::OpenWith, 2, false, ShareOutcome::Unknown},
        {ShareTarget::Email, 0, false, ShareOutcome::HandedOff},
        {ShareTarget::Email, 1, false, ShareOutcome::Dismissed},
        {ShareTarget::Email, 2, true, ShareOutcome::Unknown},
        {ShareTarget::OpenWith, 1, true, ShareOutcome::Dismissed},
    };
    for (const Case& c : cases) {
        portal.calls.clear();
        portal.response = c.response;
        portal.answerOnOwnPath = c.ownPath;
        auto share = service(c.target);
        const QRectF anchor(12, 34, 560, 780);
        EXPECT_EQ(test::await(share.shareFile(staged, QStringLiteral("text/csv"), anchor)), c.outcome)
            << c.response;
        EXPECT_EQ(anchors.back(), anchor);
        ASSERT_EQ(portal.calls.size(), 1u);
        const FakePortal::Call& call = portal.calls.front();
        if (c.target == ShareTarget::OpenWith) {
            EXPECT_EQ(call.interface, QStringLiteral("org.freedesktop.portal.OpenURI"));
            EXPECT_EQ(call.member, QStringLiteral("OpenFile"));
            EXPECT_EQ(call.options.value(QStringLiteral("ask")), QVariant(true));
        } else {
            EXPECT_EQ(call.interface, QStringLiteral("org.freedesktop.portal.Email"));
            EXPECT_EQ(call.member, QStringLiteral("ComposeEmail"));
        }
        EXPECT_EQ(call.content, QByteArray("\xEF\xBB\xBF\"IP address\"\r\n"));
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(SharePortal, AClosedMenuIsDismissedWithoutAskingThePortal) {
    startPortal();
    auto share = service(std::nullopt);
    EXPECT_EQ(test::await(share.shareFile(staged, QStringLiteral("text/csv"), QRectF(0, 0, 1, 1))),
              ShareOutcome::Dismissed);
    EXPECT_TRUE(portal.calls.empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(SharePortal, WithoutAPortalOpensTheFileWithTheDefaultApplication) {
    for (const ShareTarget target : {ShareTarget::OpenWith, ShareTarget::Email}) {
        opened.clear();
        openSucceeds = true;
        auto share = service(target);
        EXPECT_EQ(test::await(share.shareFile(staged, QStringLiteral("text/csv"), QRectF(0, 0, 1, 1))),
                  ShareOutcome::Unknown);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened.front(), QUrl::fromLocalFile(staged));

        openSucceeds = false; // nothing could open it either: a failure, not an outcome
        EXPECT_THROW(test::await(share.shareFile(staged, QStringLiteral("text/csv"), QRectF())),
                     std::runtime_error);
    }
}

TEST_F(SharePortal, WithoutASessionBusOpensTheFileWithTheDefaultApplication) {
    const QString addresses[] = {QString(), QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus"))};
    for (const QString& address : addresses) {
        opened.clear();
        PortalShareService share(
            QDBusConnection::connectToBus(address, QStringLiteral("vx-nobus")),
            [](QRectF) -> QCoro::Task<std::optional<ShareTarget>> { co_return ShareTarget::OpenWith; },
            [this](QUrl url) -> QCoro::Task<bool> {
                opened.push_back(url);
                co_return true;
            });
        EXPECT_EQ(test::await(share.shareFile(staged, QStringLiteral("text/csv"), QRectF())),
                  ShareOutcome::Unknown)
            << address.toStdString();
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(staged)});
        QDBusConnection::disconnectFromBus(QStringLiteral("vx-nobus"));
    }
}

TEST_F(SharePortal, OnADesktopWithoutABusTheMenuChoiceReachesTheDesktopOpenerSilently) {
    // The service as the window makes it: its menu, the session bus (none
    // here) and the opener that also opens links, a stub on the PATH.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(folder.filePath("no-bus")));
    test::StubPath path;
    path.install("exit 0");
    QWindow window;
    window.resize(400, 300);
    window.show();
    PortalShareService share(&window);

    auto sharing = share.shareFile(staged, QStringLiteral("text/csv"), QRectF(10, 10, 80, 24));
    QMenu* menu = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    ASSERT_EQ(menu->actions().value(0)->text(), QStringLiteral("Open with…"));
    // From the choice on (the offscreen platform itself talks while the menu opens).
    test::ConsoleCapture console;
    menu->actions().value(0)->trigger();
    menu->close();
    EXPECT_EQ(test::await(sharing), ShareOutcome::Unknown);

    EXPECT_EQ(path.arguments(), QUrl::fromLocalFile(staged).toEncoded() + '|') << "one argument, the file";
    EXPECT_EQ(console.restore(), QByteArray()) << "nothing printed";
}

TEST_F(SharePortal, APortalThatLeavesTheBusMidRequestEndsItAsUnknown) {
    startPortal();
    portal.vanish = true;
    for (const ShareTarget target : {ShareTarget::OpenWith, ShareTarget::Email}) {
        auto share = service(target);
        EXPECT_EQ(test::await(share.shareFile(staged, QStringLiteral("text/csv"), QRectF())),
                  ShareOutcome::Unknown);
        ASSERT_TRUE(QDBusConnection(QStringLiteral("vx-portal"))
                        .registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    EXPECT_EQ(portal.calls.size(), 2u);
    EXPECT_TRUE(opened.empty());
}

TEST_F(SharePortal, AMissingStagedFileFails) {
    startPortal();
    auto share = service(ShareTarget::OpenWith);
    EXPECT_THROW(test::await(share.shareFile(folder.filePath(QStringLiteral("gone.csv")),
                                             QStringLiteral("text/csv"), QRectF())),
                 std::runtime_error);
    EXPECT_TRUE(portal.calls.empty());
}

} // namespace
