/*
 * Shares a staged CSV file through the desktop's portal service over a private message bus and
 * checks how each share ends. The portal at the other end is an in-process fake, a fake program
 * the bus starts, or the real frontend with a test backend; other tests leave out the portal or
 * the bus, so the file goes to an opener instead. The later fixtures drive the whole path: the
 * exporter writes a copy, handOff passes it to the service, and the outcome decides whether the
 * copy stays. Connections are looked up by name across the process, so each fixture drops its own
 * in TearDown before the next test brings a new bus.
 */
#include "desktop_stubs.h"
#include "export/share_export.h"
#include "fake_portal.h"
#include "host/desktop/share_portal.h"
#include "private_bus.h"
#include "test_support.h"

#include <QApplication>
#include <QUrl>
#include <QWindow>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

using test::FakePortal;
using test::PrivateBus;

// Client and fake portal live in this one process but talk over two separate named connections, so
// their messages really cross the bus. Tests that want no portal simply leave out startPortal().
class SharePortal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        QFile file(folder.filePath(QStringLiteral("VX-1-00000000000000ab.csv")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content starts with a UTF-8 byte order mark. The local QFile closes when SetUp
        // returns, which flushes these bytes before a test shares the path.
        file.write("\xEF\xBB\xBF\"IP address\"\r\n");
        staged = file.fileName();
    }
    // Qt keeps connections by name for the whole process. Left open, "vx-app" would still lead the
    // next test to this fixture's bus, and "vx-portal" would still refer to the portal member that
    // is about to be destroyed.
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("vx-app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("vx-portal"));
    }

    // The object is registered before the name, so a client that sees the name on the bus finds
    // something answering at the path. SingleNode covers that exact path only, not the paths below
    // it.
    void startPortal() {
        QDBusConnection portalBus = bus.connect(QStringLiteral("vx-portal"));
        ASSERT_TRUE(portalBus.isConnected());
        ASSERT_TRUE(
            portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                            &portal, QDBusConnection::SingleNode));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    PortalShareService service() {
        // The opener captures the fixture, so the service must not outlive it. It records the URL
        // before it reports its result, so an attempt that fails is counted too.
        return PortalShareService(bus.connect(QStringLiteral("vx-app")), nullptr,
                                  [this](QUrl url) -> QCoro::Task<bool> {
                                      opened.push_back(url);
                                      co_return openSucceeds;
                                  });
    }

    PrivateBus bus;
    QTemporaryDir folder;
    QString staged;
    FakePortal portal;
    std::vector<QUrl> opened;
    // Read when the opener runs, not when the service is made, so a test can change it between two
    // shares of the same service.
    bool openSucceeds = true;
};

// What the real frontend does not do: answer on a request path of its own, as
// an older portal does; and the "ask" option, which the real frontend only
// shows by whether it skips its dialog on a later open.
TEST_F(SharePortal, FollowsAnOlderPortalThatAnswersOnItsOwnRequestPath) {
    startPortal();
    struct Case {
        ShareTarget target;
        uint response;
        ShareOutcome outcome;
    };
    // Response 1 has to come out as Dismissed and response 2 as Unknown; with one case for each
    // target, both portal interfaces are followed to their own request path.
    const Case cases[] = {
        {ShareTarget::Email, 2, ShareOutcome::Unknown},
        {ShareTarget::OpenWith, 1, ShareOutcome::Dismissed},
    };
    for (const Case& c : cases) {
        // One fake serves both cases, so its recorded calls are cleared; otherwise the second case
        // would count two calls and look at the first one.
        portal.calls.clear();
        portal.response = c.response;
        portal.answerOnOwnPath = true;
        auto share = service();
        const QRectF anchor(12, 34, 560, 780);
        EXPECT_EQ(
            test::await(share.shareFile(staged, QStringLiteral("text/csv"), anchor, int(c.target))),
            c.outcome)
            << c.response;
        // Fatal on purpose: front() on an empty vector is undefined, so the test stops here if no
        // call arrived.
        ASSERT_EQ(portal.calls.size(), 1u);
        const FakePortal::Call& call = portal.calls.front();
        if (c.target == ShareTarget::OpenWith) {
            EXPECT_EQ(call.interface, QStringLiteral("org.freedesktop.portal.OpenURI"));
            EXPECT_EQ(call.member, QStringLiteral("OpenFile"));
            // A missing option yields an invalid QVariant, which does not equal true, so this
            // checks both that "ask" is present and that it is set.
            EXPECT_EQ(call.options.value(QStringLiteral("ask")), QVariant(true));
        } else {
            EXPECT_EQ(call.interface, QStringLiteral("org.freedesktop.portal.Email"));
            EXPECT_EQ(call.member, QStringLiteral("ComposeEmail"));
        }
    }
    // Neither a dismissed nor an unknown answer counts as a missing portal, so the fallback opener
    // must stay unused.
    EXPECT_TRUE(opened.empty());
}

// The bus runs here but nobody owns the portal's name. An opener that succeeds gives Unknown,
// since opening a file says nothing about what the user then did with it; an opener that fails
// makes shareFile throw.
TEST_F(SharePortal, WithoutAPortalOpensTheFileWithTheDefaultApplication) {
    for (const ShareTarget target : {ShareTarget::OpenWith, ShareTarget::Email}) {
        opened.clear();
        openSucceeds = true;
        auto share = service();
        EXPECT_EQ(test::await(share.shareFile(staged, QStringLiteral("text/csv"),
                                              QRectF(0, 0, 1, 1), int(target))),
                  ShareOutcome::Unknown);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened.front(), QUrl::fromLocalFile(staged));

        openSucceeds = false; // nothing could open it either: a failure, not an outcome
        EXPECT_THROW(
            test::await(share.shareFile(staged, QStringLiteral("text/csv"), QRectF(), int(target))),
            std::runtime_error);
    }
}

TEST_F(SharePortal, WithoutASessionBusOpensTheFileWithTheDefaultApplication) {
    // The second address points at a socket that was never created inside the fixture's temporary
    // folder, so connecting to it fails.
    const QString addresses[] = {QString(), QStringLiteral("unix:path=") +
                                                folder.filePath(QStringLiteral("no-bus"))};
    for (const QString& address : addresses) {
        opened.clear();
        PortalShareService share(QDBusConnection::connectToBus(address, QStringLiteral("vx-nobus")),
                                 nullptr, [this](QUrl url) -> QCoro::Task<bool> {
                                     opened.push_back(url);
                                     co_return true;
                                 });
        EXPECT_EQ(test::await(share.shareFile(staged, QStringLiteral("text/csv"), QRectF(),
                                              int(ShareTarget::OpenWith))),
                  ShareOutcome::Unknown)
            << address.toStdString();
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(staged)});
        // Frees the name for the next round; otherwise connecting as "vx-nobus" again would give
        // back the first round's connection and the second address would go untested.
        QDBusConnection::disconnectFromBus(QStringLiteral("vx-nobus"));
    }
}

TEST_F(SharePortal, OnADesktopWithoutABusTheChosenTargetReachesTheDesktopOpenerSilently) {
    // The service as the window makes it: its targets, the session bus (none
    // here) and the opener that also opens links, a stub on the PATH.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QByteArray("unix:path=") + QFile::encodeName(folder.filePath("no-bus")));
    // The stub takes the place of the desktop's opener command and exits with 0, so the share
    // counts as opened and ends as Unknown instead of throwing.
    test::StubPath path;
    path.install("exit 0");
    QWindow window;
    window.resize(400, 300);
    window.show();
    PortalShareService share(&window);

    ASSERT_EQ(share.targets(),
              QStringList({QStringLiteral("Open with…"), QStringLiteral("Email…")}));
    test::ConsoleCapture console;
    EXPECT_EQ(test::await(share.shareFile(staged, QStringLiteral("text/csv"),
                                          QRectF(10, 10, 80, 24), int(ShareTarget::OpenWith))),
              ShareOutcome::Unknown);

    // The stub's record puts a '|' after each argument, so the encoded URL followed by a single
    // '|' shows that the file was passed whole and nothing else came with it.
    EXPECT_EQ(path.arguments(), QUrl::fromLocalFile(staged).toEncoded() + '|')
        << "one argument, the file";
    EXPECT_EQ(console.restore(), QByteArray()) << "nothing printed";
}

// What the real frontend cannot be made to do: a portal that a newer owner
// replaces while it stays on the bus and may still answer. The bus starts it
// for our own call, as on a desktop.
class SharePortalStartedByTheBus : public SharePortal {
  protected:
    const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");

    // With --hold the started portal leaves a request open until a test sends Answer or Leave,
    // which gives time to change the name's owner in between. Nothing runs yet: the program starts
    // with the first call to the name.
    void SetUp() override {
        SharePortal::SetUp();
        bus.offer(
            kPortalName, QStringLiteral(VX_FAKE_PORTAL),
            {QStringLiteral("--hold"), QStringLiteral("--test-pid"), QString::number(::getpid())});
    }
    void TearDown() override {
        // Leave goes out before the base TearDown, because that closes the connection control()
        // uses. The check skips it when a test has already ended the portal.
        if (app().interface()->isServiceRegistered(kPortalName))
            control(QStringLiteral("Leave"));
        SharePortal::TearDown();
    }

    // Uses the same connection name as service(), so the test's questions and the share's own
    // messages travel in one ordered stream.
    QDBusConnection app() const { return bus.connect(QStringLiteral("vx-app")); }

    // Asks the fake portal's control interface over the client's own
    // connection, so the answer arrives after everything the bus sent the
    // client before it, and without starting a portal itself.
    // The in-process portal takes the name over from the one the bus started.
    void takeOverPortalName(QDBusConnection& newer) {
        // Fatal assertions only return from this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well. As in startPortal(), the object comes
        // before the name.
        ASSERT_TRUE(newer.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                &portal, QDBusConnection::SingleNode));
        // The request succeeds at once only if the present owner allows replacement. The old
        // portal loses the name but keeps its connection and its open request, which is the state
        // these tests are about.
        ASSERT_EQ(newer.interface()
                      ->registerService(kPortalName,
                                        QDBusConnectionInterface::ReplaceExistingService,
                                        QDBusConnectionInterface::DontAllowReplacement)
                      .value(),
                  QDBusConnectionInterface::ServiceRegistered);
    }

    // An empty "at" reaches whoever owns the portal's name now; a unique name such as ":1.5"
    // reaches one particular process, the only way to address a portal that has been replaced.
    QDBusMessage control(const QString& member, const QVariantList& arguments = {},
                         const QString& at = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            at.isEmpty() ? kPortalName : at, QStringLiteral("/org/freedesktop/portal/desktop"),
            test::kFakePortalControl, member);
        call.setArguments(arguments);
        // Without this, asking after a portal that has left would make the bus start a new one and
        // change the state being tested.
        call.setAutoStartService(false);
        QDBusMessage reply;
        bool answered = false;
        // The call is asynchronous so that the event loop keeps running and the client handles its
        // other messages meanwhile. The watcher is declared after the two locals its handler
        // writes to, so it is destroyed first and a late reply cannot touch them.
        const auto watcher = std::make_unique<QDBusPendingCallWatcher>(app().asyncCall(call));
        QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished,
                         [&](QDBusPendingCallWatcher* w) {
                             reply = w->reply();
                             answered = true;
                         });
        EXPECT_TRUE(test::waitUntil([&] { return answered; }, 20000)) << member.toStdString();
        // After a timeout this is still a default message of invalid type, which receivedCalls()
        // treats as no answer yet.
        return reply;
    }
    // The calls the started portal received, once it has one.
    QStringList receivedCalls(QList<QByteArray>* contents = nullptr, const QString& at = {}) {
        QStringList members;
        // Polls because the portal may still be starting: until it owns the name, control() gets
        // an error reply and the next round asks again. If no call arrives in time the list is
        // empty, which the callers' size check turns into a failure.
        test::waitUntil(
            [&] {
                const QDBusMessage reply = control(QStringLiteral("Calls"), {}, at);
                if (reply.type() != QDBusMessage::ReplyMessage)
                    return false;
                members = reply.arguments().value(0).toStringList();
                if (contents)
                    *contents = qdbus_cast<QList<QByteArray>>(reply.arguments().value(1));
                return !members.isEmpty();
            },
            20000);
        return members;
    }
    void endPortal(const QString& at = {}) {
        control(QStringLiteral("Leave"), {}, at);
        EXPECT_TRUE(test::waitUntil(
            [&] { return !app().interface()->isServiceRegistered(kPortalName); }, 20000));
    }

    // A static coroutine with its path taken by value: the string is kept in the coroutine's frame
    // while the portal's dialog is open. A coroutine lambda would instead read its captures from a
    // closure that may be gone by then.
    static QCoro::Task<ExportShareOutcome> handOff(PortalShareService* menu, QString path,
                                                   ShareTarget target = ShareTarget::OpenWith) {
        auto offering =
            menu->shareFile(path, QStringLiteral("text/csv"), QRectF(0, 0, 1, 1), int(target));
        // The switch has no default, so a compiler can warn when an outcome is added. An exception
        // from shareFile passes through the co_await to the exporter.
        switch (co_await offering) {
        case ShareOutcome::HandedOff:
            co_return ExportShareOutcome::handedOff;
        case ShareOutcome::Dismissed:
            co_return ExportShareOutcome::dismissed;
        case ShareOutcome::Unknown:
            break;
        }
        co_return ExportShareOutcome::unknown;
    }
    // The lambda is no coroutine; it only calls handOff and returns its task. The exporter and the
    // menu are used by reference, so both must outlive the returned task.
    QCoro::Task<ExportShareOutcome> share(CsvShareExport& exporter, PortalShareService& menu) {
        return exporter.share(kDocument,
                              [&menu](QString path) { return handOff(&menu, std::move(path)); });
    }
    // A staging folder that does not exist lists as empty too, so a count of 0 means no copy is
    // left, not that one was ever made.
    static QStringList stagedFiles(const QTemporaryDir& place) {
        return QDir(place.filePath(CsvShareExport::kStagingFolder)).entryList(QDir::Files);
    }
    // The folder's path is copied into the closure, so the exporter does not refer to the
    // QTemporaryDir object. The clock counts microseconds: 5 ms becomes 5000.
    static CsvShareExport exporterIn(const QTemporaryDir& place) {
        return CsvShareExport([path = place.path()] { return path; },
                              [] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
    }

    const QByteArray kDocument = QByteArray("\xEF\xBB\xBF\"IP address\"\r\n\"127.0.0.1\"\r\n");
};

TEST_F(SharePortalStartedByTheBus, AReplacedPortalEndsTheShareWhenTheOneThatAnsweredLeaves) {
    QTemporaryDir place;
    CsvShareExport exporter = exporterIn(place);
    PortalShareService menu = service();
    auto sharing = share(exporter, menu);
    // The share runs up to its first wait without being awaited, so its call can reach the portal
    // here. Exactly one call means the request is open and the owner may now be changed.
    ASSERT_EQ(receivedCalls().size(), 1);
    // The unique name has to be read before the takeover; afterwards the portal's name leads to
    // the newer process and the holder of the request could no longer be found through it.
    const QString answered = app().interface()->serviceOwner(kPortalName);
    ASSERT_TRUE(answered.startsWith(QLatin1Char(':')));

    // A newer portal takes the name over; the request stays with the first.
    QDBusConnection newer = bus.connect(QStringLiteral("vx-portal"));
    ASSERT_NO_FATAL_FAILURE(takeOverPortalName(newer));
    EXPECT_EQ(receivedCalls(nullptr, answered).size(), 1); // a round trip after the change of owner
    EXPECT_FALSE(sharing.isReady()) << "the share ended while its portal was still there";

    control(QStringLiteral("Leave"), {}, answered);
    ASSERT_TRUE(test::waitUntil([&] { return sharing.isReady(); }, 20000))
        << "the share went on after the portal that holds its request left";
    EXPECT_EQ(test::await(sharing), ExportShareOutcome::unknown);
    EXPECT_FALSE(exporter.inProgress());
    // The open request is not sent again to the new owner, which would show the user a second
    // dialog for one share.
    EXPECT_TRUE(portal.calls.empty());
    // Gives the name up so that TearDown does not send its Leave to the in-process portal.
    newer.unregisterService(kPortalName);
}

TEST_F(SharePortalStartedByTheBus, AReplacedPortalsAnswerStillEndsTheShare) {
    QTemporaryDir place;
    CsvShareExport exporter = exporterIn(place);
    PortalShareService menu = service();
    auto sharing = share(exporter, menu);
    ASSERT_EQ(receivedCalls().size(), 1);
    const QString answered = app().interface()->serviceOwner(kPortalName);
    ASSERT_TRUE(answered.startsWith(QLatin1Char(':')));

    QDBusConnection newer = bus.connect(QStringLiteral("vx-portal"));
    ASSERT_NO_FATAL_FAILURE(takeOverPortalName(newer));

    // The user closes the dialog of the portal that holds the request, which
    // no longer owns the name: the answer counts and the copy goes.
    control(QStringLiteral("Answer"), {1u}, answered);
    ASSERT_TRUE(test::waitUntil([&] { return sharing.isReady(); }, 30000))
        << "the answer of the portal that holds the request was lost";
    // The answer was response 1, so the share is dismissed rather than unknown, and its staged
    // copy is deleted. Had the client listened to the name's current owner alone, this answer
    // would not have counted.
    EXPECT_EQ(test::await(sharing), ExportShareOutcome::dismissed);
    EXPECT_FALSE(exporter.inProgress());
    EXPECT_EQ(stagedFiles(place).size(), 0);
    // TearDown reaches only the owner of the name, so the replaced portal has to be told to leave
    // by its unique name.
    control(QStringLiteral("Leave"), {}, answered);
    newer.unregisterService(kPortalName);
}

// A program the bus starts writes its errors into the test's output, so a
// partner that aborts (as the portal frontend does without the system's
// GSettings schemas) explains the failure it causes.
TEST(PrivateBusPartner, WritesItsErrorsIntoTheTestsOutput) {
    QTemporaryFile output;
    ASSERT_TRUE(output.open());
    // Text still buffered belongs to the real standard error, so it is written out before the
    // descriptor is pointed at the file.
    std::fflush(stderr);
    const int testsOutput = ::dup(STDERR_FILENO);
    ASSERT_GE(testsOutput, 0);
    ASSERT_EQ(::dup2(output.handle(), STDERR_FILENO), STDERR_FILENO);
    const QByteArray said("vxtest partner: no schemas, giving up");
    // From here until the descriptor is restored there is no fatal assertion, since an early
    // return would leave the rest of the run writing into the temporary file. The result is kept
    // in this flag and checked at the end.
    bool reached = false;
    {
        // The daemon inherits standard error when it starts, and so do the programs it starts, so
        // the bus must be created after the dup2. The block ends it before the descriptor is put
        // back.
        PrivateBus bus;
        const QString program = bus.folder.filePath(QStringLiteral("partner"));
        QFile script(program);
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\necho '" + said + "' >&2\nexit 1\n");
            // Closed before the bus runs it, so the whole script is on disk and no longer open for
            // writing.
            script.close();
            // A script needs read permission besides execute permission, because the shell named
            // in its first line opens the file itself.
            script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
            bus.offer(QStringLiteral("org.vxtest.Partner"), program, {});
            {
                QDBusConnection client = bus.connect(QStringLiteral("vx-client"));
                // The partner exits without taking the name: the start fails.
                client.interface()->startService(QStringLiteral("org.vxtest.Partner"));
            }
            QDBusConnection::disconnectFromBus(QStringLiteral("vx-client"));
            // Opens the file anew for each try. Reading through the first object would move the
            // file position it shares with the redirected descriptor, and later output would land
            // in the wrong place.
            reached = test::waitUntil([&] {
                QFile written(output.fileName());
                return written.open(QIODevice::ReadOnly) && written.readAll().contains(said);
            });
        }
    }
    // Whatever was buffered during the redirection goes to the file; only then is the real
    // standard error restored, so that a failure message below is visible.
    std::fflush(stderr);
    ::dup2(testsOutput, STDERR_FILENO);
    ::close(testsOutput);
    EXPECT_TRUE(reached) << "the partner's standard error did not reach the test's output";
}

// Debian's portal frontend itself, started by the bus for our first call, with
// a test backend behind it for the dialogs a desktop would show.
class SharePortalFrontend : public ::testing::Test {
  protected:
    // The default argument lets the test framework construct this fixture without arguments, while
    // a derived one can pass a shorter list to imitate a desktop that lacks a dialog.
    explicit SharePortalFrontend(
        const QStringList& backends = test::PortalFrontendBus::kAllBackends)
        : bus(backends) {}

    void SetUp() override {
        // A package, not a kernel feature: its absence fails the test.
        ASSERT_TRUE(QFile::exists(test::PortalFrontendBus::kFrontend))
            << test::PortalFrontendBus::kFrontend.toStdString()
            << " is missing; scripts/setup installs it";
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("vx-app")); }

    // Does the same mapping as handOff in SharePortalStartedByTheBus, which has a different base
    // class; a change to the outcomes belongs in both.
    static QCoro::Task<ExportShareOutcome> handOff(PortalShareService* menu, QString path,
                                                   ShareTarget target = ShareTarget::OpenWith) {
        auto offering =
            menu->shareFile(path, QStringLiteral("text/csv"), QRectF(0, 0, 1, 1), int(target));
        switch (co_await offering) {
        case ShareOutcome::HandedOff:
            co_return ExportShareOutcome::handedOff;
        case ShareOutcome::Dismissed:
            co_return ExportShareOutcome::dismissed;
        case ShareOutcome::Unknown:
            break;
        }
        co_return ExportShareOutcome::unknown;
    }

    test::PortalFrontendBus bus;
    QTemporaryDir place;
};

TEST_F(SharePortalFrontend, EachTargetEndsByTheUsersAnswerInThePortal) {
    struct Case {
        ShareTarget target;
        QByteArray answer;
        ExportShareOutcome outcome;
    };
    // An answer is a response code, followed for OpenWith by the application picked; "failure"
    // stands for a dialog that ends with neither a choice nor a dismissal.
    const Case cases[] = {
        {ShareTarget::OpenWith, "0 vxtest-viewer", ExportShareOutcome::handedOff},
        {ShareTarget::OpenWith, "1", ExportShareOutcome::dismissed},
        {ShareTarget::OpenWith, "failure", ExportShareOutcome::unknown},
        {ShareTarget::Email, "0", ExportShareOutcome::handedOff},
        {ShareTarget::Email, "1", ExportShareOutcome::dismissed},
        {ShareTarget::Email, "failure", ExportShareOutcome::unknown},
    };
    CsvShareExport exporter([path = place.path()] { return path; },
                            [] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
    const QByteArray document("\xEF\xBB\xBF\"IP address\"\r\n\"127.0.0.1\"\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "target " << int(c.target) << ", answer " << c.answer.constData());
        bus.answerWith(c.answer);
        // The backend's records grow over all the cases, so the length before the share is kept
        // and only what was added after it is compared.
        const QByteArray dialogsBefore = bus.read(QStringLiteral("dialogs"));
        const qsizetype attachedBefore = bus.read(QStringLiteral("attached")).size();
        // The opener reports failure, and a failed fallback throws. A share that wrongly bypassed
        // the portal therefore cannot pass for the expected unknown outcome.
        PortalShareService menu(bus.connect(QStringLiteral("vx-app")), nullptr,
                                [](QUrl) -> QCoro::Task<bool> { co_return false; });
        QString staged;
        auto sharing = exporter.share(document, [&](QString path) {
            staged = path;
            return handOff(&menu, std::move(path), c.target);
        });
        // Bounded, so a share that never ends fails here rather than at the run's time limit.
        ASSERT_TRUE(test::waitUntil([&] { return sharing.isReady(); }, 30000))
            << "the portal's answer did not end the share";
        EXPECT_EQ(test::await(sharing), c.outcome);
        // Only a dismissed share deletes its copy: nobody received it. After handedOff or unknown
        // another program may still be reading the file.
        EXPECT_EQ(QFile::exists(staged), c.outcome != ExportShareOutcome::dismissed);
        EXPECT_FALSE(exporter.inProgress());
        // The frontend showed the backend's dialog for the staged file.
        const QByteArray dialog = bus.read(QStringLiteral("dialogs")).mid(dialogsBefore.size());
        // The two dialogs are recorded differently: the application chooser by the bare file name,
        // the e-mail by the full path of the attachment.
        EXPECT_EQ(dialog, c.target == ShareTarget::OpenWith
                              ? "ChooseApplication " + QFileInfo(staged).fileName().toUtf8() + '\n'
                              : "ComposeEmail " + QFile::encodeName(staged) + '\n');
        if (c.target == ShareTarget::OpenWith && c.outcome == ExportShareOutcome::handedOff) {
            // The picked application runs as a process of its own and may write its records after
            // the share has ended, so both are polled.
            EXPECT_TRUE(test::waitUntil([&] {
                return bus.read(QStringLiteral("viewed")).contains(QFile::encodeName(staged));
            })) << "the picked application got the file";
            EXPECT_TRUE(test::waitUntil([&] {
                return bus.read(QStringLiteral("viewed-content")) == document;
            })) << "the picked application read the document";
        }
        if (c.target == ShareTarget::Email && c.outcome == ExportShareOutcome::handedOff) {
            EXPECT_EQ(bus.read(QStringLiteral("attached")).mid(attachedBefore), document)
                << "the e-mail got the document";
        }
    }
}

// A closed menu and a staged file that is gone end the share before the portal
// is asked: the bus never starts the frontend, and no dialog shows.
TEST_F(SharePortalFrontend, NothingReachesThePortalWithoutAChoiceOrAFile) {
    QDBusConnection app = bus.connect(QStringLiteral("vx-app"));
    std::vector<QUrl> opened;
    // This opener would succeed, so a fallback could not cause the runtime_error expected below;
    // the exception must come from the missing file itself.
    const auto opener = [&opened](QUrl url) -> QCoro::Task<bool> {
        opened.push_back(url);
        co_return true;
    };
    QFile file(place.filePath(QStringLiteral("VX-1-00000000000000ab.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF\"IP address\"\r\n");
    file.close();

    // The target -1 stands for a menu closed without a choice. It is rejected although the file
    // exists, which separates this case from the next one.
    PortalShareService closed(app, nullptr, opener);
    EXPECT_THROW(test::await(closed.shareFile(file.fileName(), QStringLiteral("text/csv"),
                                              QRectF(0, 0, 1, 1), -1)),
                 std::invalid_argument);
    PortalShareService missing(app, nullptr, opener);
    EXPECT_THROW(test::await(missing.shareFile(place.filePath(QStringLiteral("gone.csv")),
                                               QStringLiteral("text/csv"), QRectF(),
                                               int(ShareTarget::OpenWith))),
                 std::runtime_error);

    // Asking whether the name has an owner does not start the service. Any call to the portal
    // would have made the bus start the frontend, so an unowned name shows that none was made.
    EXPECT_FALSE(
        app.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")))
        << "the portal was asked";
    EXPECT_EQ(bus.read(QStringLiteral("dialogs")), QByteArray());
    EXPECT_TRUE(opened.empty());
}

// The portal frontend ends with a dialog open, by a crash or by a newer
// frontend taking its name (--replace): the share ends as unknown with its
// copy kept, and the bus starts a frontend for the next share, which ends by
// the user's answer.
TEST_F(SharePortalFrontend, AFrontendThatEndsMidRequestEndsTheShareAndTheNextOneWorks) {
    const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
    CsvShareExport exporter([path = place.path()] { return path; },
                            [] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
    const QByteArray document("\xEF\xBB\xBF\"IP address\"\r\n\"127.0.0.1\"\r\n");
    QDBusConnection app = bus.connect(QStringLiteral("vx-app"));
    // The order gives each round a frontend: the first is killed and the next share makes the bus
    // start another, which the second round then replaces.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a newer frontend" : "killed");
        // The backend records the dialog but gives no answer, so only the end of the frontend can
        // end this share.
        bus.answerWith("hold");
        const qsizetype dialogsBefore = bus.read(QStringLiteral("dialogs")).size();
        PortalShareService menu(app, nullptr, [](QUrl) -> QCoro::Task<bool> { co_return false; });
        QString staged;
        auto sharing = exporter.share(document, [&](QString path) {
            staged = path;
            return handOff(&menu, std::move(path));
        });
        // The dialog's record shows that the request has travelled through the frontend to the
        // backend. Ending the frontend sooner would test a failed call instead of an open request.
        ASSERT_TRUE(test::waitUntil(
            [&] { return bus.read(QStringLiteral("dialogs")).size() > dialogsBefore; }, 30000))
            << "the frontend showed no dialog";
        EXPECT_FALSE(sharing.isReady()) << "the share ended while the portal's dialog was open";

        const uint frontend = app.interface()->servicePid(portalName).value();
        // Must be fatal: kill() with process id 0 signals the whole process group, which includes
        // this test.
        ASSERT_NE(frontend, 0u);
        QProcess newer;
        if (replaced) {
            // Starts from the daemon's environment so that the newer frontend gets the same
            // settings as one the bus starts; the bus address is added so that it joins this
            // private bus.
            QProcessEnvironment environment = bus.daemon.processEnvironment();
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
            newer.setProcessEnvironment(environment);
            newer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            newer.start(test::PortalFrontendBus::kFrontend, {QStringLiteral("--replace")});
            ASSERT_TRUE(newer.waitForStarted());
        } else {
            // SIGKILL cannot be handled, so the frontend sends no last answer; the client can only
            // notice that its owner has left the bus.
            ASSERT_EQ(::kill(static_cast<pid_t>(frontend), SIGKILL), 0);
        }
        ASSERT_TRUE(test::waitUntil([&] { return sharing.isReady(); }, 30000))
            << "the share went on after its frontend ended";
        EXPECT_EQ(test::await(sharing), ExportShareOutcome::unknown);
        EXPECT_FALSE(exporter.inProgress());
        EXPECT_TRUE(QFile::exists(staged)) << "the receiving side may still read an unknown share";

        // The next share reaches a frontend (the newer one, or one the bus
        // starts) and ends by the user's answer.
        bus.answerWith("1");
        // Uses the same service and exporter as before, which shows that a lost frontend leaves
        // neither of them stuck. The staged path is overwritten, so the checks below concern the
        // new copy.
        auto again = exporter.share(document, [&](QString path) {
            staged = path;
            return handOff(&menu, std::move(path));
        });
        ASSERT_TRUE(test::waitUntil([&] { return again.isReady(); }, 30000))
            << "the next share did not end by the answer";
        EXPECT_EQ(test::await(again), ExportShareOutcome::dismissed);
        EXPECT_FALSE(QFile::exists(staged));
        if (replaced) {
            // Comparing process ids shows that the second share was served by the frontend started
            // here and not by another one the bus launched beside it.
            EXPECT_EQ(app.interface()->servicePid(portalName).value(), uint(newer.processId()))
                << "the newer frontend holds the name";
            newer.terminate();
            newer.waitForFinished(10000);
        }
    }
}

// A desktop whose portal backend has no e-mail dialog: the frontend offers no
// Email portal at all, and the share falls back to opening the staged file
// with the default application, whose result cannot be known.
class SharePortalFrontendWithoutEmail : public SharePortalFrontend {
  protected:
    // Only the application chooser is offered, so of the two targets just OpenWith has a dialog
    // behind it.
    SharePortalFrontendWithoutEmail()
        : SharePortalFrontend({QStringLiteral("org.freedesktop.impl.portal.AppChooser")}) {}
};

TEST_F(SharePortalFrontendWithoutEmail, EmailOpensTheFileWithTheDefaultApplication) {
    CsvShareExport exporter([path = place.path()] { return path; },
                            [] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
    const QByteArray document("\xEF\xBB\xBF\"IP address\"\r\n\"127.0.0.1\"\r\n");
    QDBusConnection app = bus.connect(QStringLiteral("vx-app"));
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "the default application opens it" : "nothing opens it");
        // If an e-mail dialog did exist, this answer would end the share as handedOff, so the
        // unknown outcome expected below can only come from the fallback.
        bus.answerWith("0");
        std::vector<QUrl> opened;
        PortalShareService menu(app, nullptr, [&opened, opens](QUrl url) -> QCoro::Task<bool> {
            opened.push_back(url);
            co_return opens;
        });
        QString staged;
        auto sharing = exporter.share(document, [&](QString path) {
            staged = path;
            return handOff(&menu, std::move(path), ShareTarget::Email);
        });
        ASSERT_TRUE(test::waitUntil([&] { return sharing.isReady(); }, 30000))
            << "the frontend's answer did not end the share";
        if (opens) {
            EXPECT_EQ(test::await(sharing), ExportShareOutcome::unknown);
            EXPECT_TRUE(QFile::exists(staged)) << "the opened application may still read it";
        } else {
            // The opener's failure travels as an exception from the service through handOff and
            // the exporter to this await, and the exporter deletes the copy on the way.
            EXPECT_THROW(test::await(sharing), std::runtime_error);
            EXPECT_FALSE(QFile::exists(staged)) << "nothing received the copy, yet it stayed";
        }
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(staged)});
        // Checked after the failed round too: an exception must not leave the exporter marked as
        // busy, since the same one is used again below.
        EXPECT_FALSE(exporter.inProgress());
    }
    EXPECT_EQ(bus.read(QStringLiteral("dialogs")), QByteArray()) << "no e-mail dialog exists here";

    // The same desktop's Open with… still goes through its portal.
    bus.answerWith("0 vxtest-viewer");
    // This opener fails, so the handedOff outcome below can come only from the portal. The record
    // of dialogs was still empty just above, which is why its very start can be compared at the
    // end.
    PortalShareService menu(app, nullptr, [](QUrl) -> QCoro::Task<bool> { co_return false; });
    auto sharing =
        exporter.share(document, [&](QString path) { return handOff(&menu, std::move(path)); });
    ASSERT_TRUE(test::waitUntil([&] { return sharing.isReady(); }, 30000));
    EXPECT_EQ(test::await(sharing), ExportShareOutcome::handedOff);
    EXPECT_TRUE(bus.read(QStringLiteral("dialogs")).startsWith("ChooseApplication "));
}

} // namespace
