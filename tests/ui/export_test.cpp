/*
 * Tests saving and sharing scan results as CSV by pressing the home screen's own buttons and
 * checking the notices, button states and files that follow. ExportActions fills the results with
 * four rows; its subclasses replace the fake share service with the portal's on a private bus. A
 * share passes from the button through the confirmation and, where there is one, the target menu
 * to a copy in vx-share-v1 and then a notice. ExportState::exporting() spans that whole path, and
 * waitIdle() marks its end. The stalled-folder tests check that file work stays off the GUI
 * thread.
 */
#include "app_harness.h"
#include "host/desktop/share_portal.h"
#include "private_bus.h"
#include "row_clock.h"
#include "stalled_folder.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vx;
using test::AppHarness;

namespace {

// The fixture and the program's services share one object, so a test can redirect it after the
// program has started; each call answers with what is set at that moment.
class FixedTemporaryDirectory final : public TemporaryDirectoryService {
  public:
    explicit FixedTemporaryDirectory(QString path) : m_path(std::move(path)) {}
    QString temporaryDirectory() override {
        // Once useStandard() was called, the fixed path no longer counts, and neither does a later
        // setPath().
        return m_standard ? m_standard->temporaryDirectory() : m_path;
    }
    void setPath(QString path) { m_path = std::move(path); }
    // From now on the program's own service answers, with its file system work.
    void useStandard() { m_standard = std::make_shared<StandardTemporaryDirectory>(); }

  private:
    QString m_path;
    std::shared_ptr<TemporaryDirectoryService> m_standard;
};

// Sets an environment variable for the life of the object.
class ScopedVariable {
  public:
    // The initializers read the old state before the body overwrites it. The name is kept as a
    // pointer only, so it must outlive the object; a string literal does.
    ScopedVariable(const char* name, const QString& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedVariable() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* m_name;
    QByteArray m_old;
    // qgetenv() gives an empty array for an unset variable and for an empty one alike. This flag
    // tells them apart, so that an unset variable is unset again instead of left empty.
    bool m_had;
};

// The notices the page gave, in order.
QStringList texts(const QSignalSpy& notices) {
    QStringList shown;
    for (const QVariantList& arguments : notices)
        shown << arguments.at(0).toString();
    return shown;
}

// A file that cannot be opened gives a marker text instead of an empty array, so a check for an
// empty file also fails when the file is gone.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The same text stands for each cause: a failing share menu, a staging folder that cannot be used,
// and a desktop with no portal backend.
const QString kShareFailed = QStringLiteral(
    "Sharing could not be confirmed. Check the selected app before retrying. Temporary export "
    "capacity may also be full.");

// The results section of the real home screen, with the rows of the golden
// two-row document, fake dialogs and a fake share menu.
class ExportActions : public ::testing::Test {
  protected:
    ExportActions() = default;
    // Lets a subclass start the harness without its fake share service and register its own before
    // SetUp() starts the program.
    explicit ExportActions(AppHarness::Options options) : app(options) {}

    // The temporary directory service is registered before app.start(), so the program finds this
    // one from the start. A failed ASSERT here leaves sweep or exports null; gtest then does not
    // run the test's body.
    void SetUp() override {
        app.view->services().registerService<TemporaryDirectoryService>(
            service_keys::temporaryDirectory, temporaryDirectory);
        app.start();
        app.window.resize(1180, 2400);
        sweep = app.sweep();
        exports = app.exports();
        ASSERT_TRUE(sweep && exports);
        EXPECT_FALSE(enabled("saveCsvButton"));
        sweep->beginSweep(Subnet::parse(QStringLiteral("10.1.2.0/24")),
                          std::make_shared<Cancellation>());
        // Fixed observation times make the rows the same on every run, which a byte for byte
        // comparison with the golden file needs.
        const auto row = [&](const char* ip, ProbeStatus status, QString name, QString source,
                             const char* time) {
            // The inner function moves name and source out of the outer one's parameters, so it
            // may run only once per row.
            sweep->appendRow(test::rowObservedAt(time, [&] {
                return ScanRow(QString::fromLatin1(ip), status,
                               {std::move(name), std::move(source),
                                QStringLiteral("Native ICMP echo (IPv4 datagram)"), 1.0});
            }));
        };
        const QString none = QStringLiteral("Unavailable — no external lookup");
        // Two rows are replies (.9 and .3), one had no response and one is a probe error, and they
        // arrive out of address order. The golden document has two rows, so an export that kept
        // the other two would differ from it.
        row("10.1.2.9", ProbeStatus::IcmpReply, kUnavailable, none, "2025-03-07T09:05:03.007Z");
        row("10.1.2.1", ProbeStatus::NoIcmpResponse, kUnavailable, none,
            "2025-03-07T09:05:01.000Z");
        row("10.1.2.3", ProbeStatus::IcmpReply, QStringLiteral("printer"),
            QStringLiteral("Local hosts file (configured alias; may be stale)"),
            "2025-03-07T09:05:02.120Z");
        row("10.1.2.4", ProbeStatus::ProbeError, kUnavailable, none, "2025-03-07T09:05:02.500Z");
        sweep->finishSweep();
        ASSERT_TRUE(test::waitUntil([&] { return enabled("saveCsvButton"); }));
        // Connected only now, with the buttons ready, so that busyScreens holds nothing but what
        // the test itself starts.
        watchBusy();
        golden = readAll(qEnvironmentVariable("VX_SOURCE_DIR") +
                         QStringLiteral("/tests/app/export/golden/two_rows.csv"));
    }

    // False for a missing item as well as for a disabled one, so a wait for true also waits for
    // the item to exist.
    bool enabled(const char* name) const {
        auto* item = app.find<QQuickItem>(name);
        return item && item->isEnabled();
    }
    QString text(const char* name) const {
        QObject* item = app.find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    // The box may keep its text while hidden, so visibility decides: an empty string means that no
    // notice is on screen. Tests that run several cases wait for this before the next one.
    QString notice() const {
        auto* box = app.find<QQuickItem>("notice");
        return box && box->isVisible() ? text("noticeText") : QString();
    }
    // Lets the layout settle into a drawn frame, so a click lands where the item is.
    void settle() {
        // The spy is made before the update is asked for, so the frame cannot be missed. When no
        // frame comes within a second the test goes on.
        QSignalSpy drawn(&app.window, &QQuickWindow::frameSwapped);
        app.window.update();
        drawn.wait(1000);
    }
    // An ASSERT leaves only this function: after a missing item the calling test continues, with
    // the failure already recorded.
    void click(const char* name) {
        settle();
        auto* item = app.find<QQuickItem>(name);
        ASSERT_NE(item, nullptr) << name;
        app.click(item);
    }
    // What the screen showed at the moment exporting was set: Share CSV and
    // Scan subnet off, the share button saying it is preparing; Save CSV off
    // for a save, and on for a share, which a save does not wait for.
    void expectBusy(const QString& expected = kSaveBusy) {
        // Looks at the latest recorded screen without waiting, so the export must have begun by
        // the time click() returned. Clearing afterwards keeps a later round from passing on this
        // one's record.
        ASSERT_FALSE(busyScreens.empty());
        EXPECT_EQ(busyScreens.back(), expected);
        busyScreens.clear();
    }
    static inline const QString kSaveBusy =
        QStringLiteral("save off, share off, scan off, Preparing export…");
    static inline const QString kShareBusy =
        QStringLiteral("save on, share off, scan off, Preparing export…");
    // The slot runs inside the signal, on the same thread, and so reads the buttons at the very
    // change. Looking after click() could come too late for a quick export. Only the change to
    // true is recorded.
    void watchBusy() {
        QObject::connect(exports, &ExportState::exportingChanged, exports, [this] {
            if (exports->exporting())
                busyScreens << QStringLiteral("save %1, share %2, scan %3, %4")
                                   .arg(enabled("saveCsvButton") ? "on" : "off",
                                        enabled("shareCsvButton") ? "on" : "off",
                                        enabled("scanButton") ? "on" : "off",
                                        text("shareCsvButton"));
        });
    }
    // The state alone is not enough, since the next click needs the buttons to have followed it.
    // Save CSV and Scan subnet must both be enabled again.
    bool waitIdle() {
        return test::waitUntil([&] {
            return !exports->exporting() && enabled("saveCsvButton") && enabled("scanButton");
        });
    }
    // A folder that does not exist gives an empty list, the same as one whose copies were all
    // removed. The names come sorted.
    QStringList staged() const {
        return QDir(temp.path() + QStringLiteral("/vx-share-v1")).entryList(QDir::Files);
    }
    QObject* confirmation() const { return app.find("shareConfirmation"); }
    // A Qt Quick popup counts as opened only after its opening animation has ended, so a click
    // that waits for this finds the buttons at their final place. The same holds for
    // targetMenuOpen().
    bool confirmationOpen() const {
        return confirmation() && confirmation()->property("opened").toBool();
    }
    void answerConfirmation(const char* button) {
        ASSERT_TRUE(test::waitUntil([&] { return confirmationOpen(); }));
        click(button);
    }
    // The window's own share menu, of a system without one.
    QObject* targetMenu() const { return app.find("shareTargets"); }
    bool targetMenuOpen() const {
        return targetMenu() && targetMenu()->property("opened").toBool();
    }
    // The entries are named shareTarget0, shareTarget1 and so on. The result is null when the menu
    // has no entry with that index, which one test uses to prove that there is no third.
    QQuickItem* targetEntry(int index) const {
        return app.find<QQuickItem>(
            QStringLiteral("shareTarget%1").arg(index).toLatin1().constData());
    }
    void pickTarget(int index) {
        ASSERT_TRUE(test::waitUntil([&] { return targetMenuOpen(); })) << "no share menu opened";
        ASSERT_NE(targetEntry(index), nullptr);
        app.click(targetEntry(index));
    }

    AppHarness app;
    QTemporaryDir temp;
    // Must stay declared after temp: members are initialized in declaration order, and this one
    // takes temp's path.
    std::shared_ptr<FixedTemporaryDirectory> temporaryDirectory =
        std::make_shared<FixedTemporaryDirectory>(temp.path());
    // These two are null until SetUp() takes them from the harness. The fixture does not delete
    // them.
    SweepState* sweep = nullptr;
    ExportState* exports = nullptr;
    QByteArray golden;
    QStringList busyScreens;
};

TEST_F(ExportActions, BothButtonsShowKeyboardFocus) {
    for (const char* name : {"saveCsvButton", "shareCsvButton"}) {
        SCOPED_TRACE(name);
        settle();
        auto* button = app.find<QQuickItem>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(test::showsKeyboardFocus(app.window, button));
    }
}

TEST_F(ExportActions, SaveWritesTheResponsiveRowsWhereTheDialogSays) {
    const QString path = temp.filePath(QStringLiteral("chosen.csv"));
    // In the first round no file exists at the path. In the second the old text replaces the first
    // round's result, so the golden content can only come from the second save.
    for (const QByteArray& before :
         {QByteArray(), QByteArray("an older, longer file to be replaced\n")}) {
        if (!before.isEmpty()) {
            // The inner block ends before the click, which closes this file and puts its bytes on
            // disk before the save begins.
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(before);
        }
        app.fileDialogs->answer = path;
        click("saveCsvButton");
        expectBusy();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(readAll(path), golden);
        EXPECT_EQ(text("shareCsvButton"), QStringLiteral("Share CSV"));
        EXPECT_EQ(notice(), QStringLiteral("CSV saved."));
    }
    const SaveDialogRequest& request = app.fileDialogs->requests.back();
    // The anchors allow exactly "VX-", 13 digits and ".csv", as in VX-1765000000000.csv; a folder
    // in front or a second suffix would fail.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^VX-[0-9]{13}\\.csv$"))
                    .match(request.suggestedName)
                    .hasMatch())
        << request.suggestedName.toStdString();
    EXPECT_EQ(request.title, QStringLiteral("Save CSV"));
    EXPECT_EQ(request.filterName, QStringLiteral("CSV spreadsheet"));
    EXPECT_EQ(request.patterns, QStringList{QStringLiteral("*.csv")});
    EXPECT_EQ(request.defaultSuffix, QStringLiteral("csv"));
    app.screenshot(QStringLiteral("export-saved.png"));
}

TEST_F(ExportActions, ACancelledSaveDialogShowsAndWritesNothing) {
    // No path stands for a dialog closed without a choice.
    app.fileDialogs->answer = std::nullopt;
    click("saveCsvButton");
    expectBusy();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(notice(), QString());
    // This folder is also the temporary directory the program is given, so a working file left
    // behind there would show up as well.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(ExportActions, AFailedSaveSaysSoAndLeavesNoFile) {
    // Places no one can write to, root included.
    QFile plain(temp.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Counted, since the first notice is still on screen for the later saves.
    QSignalSpy notices(exports, &ExportState::notice);
    // Each failure appears anew though the text is the same: a reader speaks
    // a notice as it appears, and only then.
    auto* box = app.find<QQuickItem>("notice");
    ASSERT_NE(box, nullptr);
    // visibleChanged comes for hiding as well as for showing; adding isVisible() counts 1 for
    // showing and 0 for hiding. Three failed saves therefore give 3 only when the box was hidden
    // before each repeat.
    int appeared = 0;
    QObject counting; // ends the count with the test
    QObject::connect(box, &QQuickItem::visibleChanged, &counting,
                     [&] { appeared += box->isVisible(); });
    // The first path has a plain file as its parent, the second is itself a folder, and the third
    // lies in a folder that does not exist. None of these depends on permissions, which root would
    // pass.
    for (const QString& path : {temp.filePath(QStringLiteral("plain/out.csv")), temp.path(),
                                temp.filePath(QStringLiteral("missing/out.csv"))}) {
        notices.clear();
        app.fileDialogs->answer = path;
        click("saveCsvButton");
        ASSERT_TRUE(waitIdle());
        const QString failed =
            QStringLiteral("Export failed. Choose a writable local folder and try again.");
        EXPECT_EQ(texts(notices), QStringList{failed}) << path.toStdString();
        EXPECT_EQ(notice(), failed) << path.toStdString();
    }
    EXPECT_EQ(appeared, 3) << "a repeated notice did not appear again";
    // Still there and still empty: the save to a path below it neither replaced nor filled it.
    EXPECT_EQ(readAll(plain.fileName()), QByteArray());
}

TEST_F(ExportActions, ASaveOntoAPlantedLinkIsRefusedAndItsTargetUntouched) {
    // Someone else's link under the suggested name, in a folder both can write to.
    QTemporaryDir elsewhere;
    // Kept in a folder of its own, so the link leads out of the folder the user chose.
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the victim's own data\n");
    file.close();
    const QString link = temp.filePath(QStringLiteral("VX-1765000000000.csv"));
    ASSERT_TRUE(QFile::link(victim, link));
    app.fileDialogs->answer = link;
    click("saveCsvButton");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(notice(),
              QStringLiteral("Export failed. Choose a writable local folder and try again."));
    EXPECT_EQ(readAll(victim), "the victim's own data\n");
    // The link must still be there with its old target: the save neither wrote through it nor put
    // a new file in its place.
    EXPECT_EQ(QFile::symLinkTarget(link), victim);
}

TEST_F(ExportActions, ShareAsksFirstThenStagesAndReportsTheOutcome) {
    const std::pair<ShareOutcome, QString> cases[] = {
        {ShareOutcome::HandedOff,
         QStringLiteral("CSV handed to the selected app. Message delivery is not confirmed.")},
        {ShareOutcome::Dismissed, QStringLiteral("Sharing cancelled.")},
        {ShareOutcome::Unknown,
         QStringLiteral("Share menu opened. Completion cannot be confirmed on this platform.")},
    };
    for (const auto& [outcome, message] : cases) {
        app.share->answer = outcome;
        // Offers add up over the rounds; clearing them lets the check below expect exactly one.
        app.share->offers.clear();
        click("shareCsvButton");
        expectBusy(kShareBusy);
        answerConfirmation("shareConfirmButton");
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(notice(), message);
        ASSERT_EQ(app.share->offers.size(), 1u);
        const auto& offer = app.share->offers.front();
        EXPECT_EQ(offer.content, golden);
        EXPECT_EQ(offer.mimeType, QStringLiteral("text/csv"));
        auto* area = app.find<QQuickItem>("homePage");
        // The anchor is the home page's rectangle in scene coordinates, so its corner is mapped
        // there first.
        EXPECT_EQ(offer.anchor, QRectF(area->mapToScene(QPointF(0, 0)), area->size()));
        // Only a dismissed share removes its copy. After a hand-off, or an outcome nobody can
        // know, another program may still have to read the file.
        EXPECT_EQ(QFile::exists(offer.path), outcome != ShareOutcome::Dismissed);
    }
}

// A system without a share menu of its own: the targets are listed inside the
// window, where no input grab is needed, and open by Return and by a screen
// reader's press; closing the list dismisses the share.
TEST_F(ExportActions, TheWindowsShareMenuOpensItsTargetsByKeysAndByAReader) {
    // Naming targets makes the fake a service that relies on the window's own menu; the share then
    // waits for a pick there.
    app.share->targetNames = {QStringLiteral("Open with…"), QStringLiteral("Email…")};
    const QString handedOff =
        QStringLiteral("CSV handed to the selected app. Message delivery is not confirmed.");
    enum class By { Return, Reader, Escape };
    struct Case {
        By by;
        int offered; // the target handed the file; -1: none
        QString notice;
    };
    const Case cases[] = {
        {By::Return, 0, handedOff},
        {By::Reader, 1, handedOff},
        {By::Escape, -1, QStringLiteral("Sharing cancelled.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.by));
        app.share->offers.clear();
        // Copies handed off in earlier rounds may still lie in the folder, so the dismissed round
        // compares with this list and not with an empty one.
        const QStringList stagedBefore = staged();
        click("shareCsvButton");
        answerConfirmation("shareConfirmButton");
        ASSERT_TRUE(test::waitUntil([&] { return targetMenuOpen(); })) << "no share menu opened";
        EXPECT_EQ(app.text("shareTarget0"), QStringLiteral("Open with…"));
        EXPECT_EQ(app.text("shareTarget1"), QStringLiteral("Email…"));
        // Its first target has the focus: Return opens it at once.
        ASSERT_TRUE(test::waitUntil([&] { return app.window.activeFocusItem() == targetEntry(0); }))
            << "the menu's first target did not take the focus";
        if (c.by == By::Return) {
            QTest::keyClick(&app.window, Qt::Key_Return);
        } else if (c.by == By::Reader) {
            // Goes through the accessibility interface alone, with no pointer or key event, and
            // picks the second target, so it cannot pass merely because the first one has the
            // focus.
            QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(targetEntry(1));
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Email…"));
            ASSERT_NE(reader->actionInterface(), nullptr);
            reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            QTest::keyClick(&app.window, Qt::Key_Escape);
        }
        ASSERT_TRUE(waitIdle());
        EXPECT_FALSE(targetMenuOpen());
        EXPECT_EQ(notice(), c.notice);
        if (c.offered < 0) {
            EXPECT_TRUE(app.share->offers.empty());
            EXPECT_EQ(staged(), stagedBefore) << "a dismissed share left its copy";
        } else {
            ASSERT_EQ(app.share->offers.size(), 1u);
            EXPECT_EQ(app.share->offers.front().target, c.offered);
        }
        // The first two rounds expect the same text. Without this wait the second could pass on
        // the first one's notice.
        ASSERT_TRUE(test::waitUntil([&] { return notice().isEmpty(); }, 10000));
    }
}

TEST_F(ExportActions, TheConfirmationReadsAsWrittenAndDecliningWritesNothing) {
    click("shareCsvButton");
    ASSERT_TRUE(test::waitUntil([&] { return confirmationOpen(); }));
    EXPECT_EQ(confirmation()->property("title").toString(), QStringLiteral("Share this CSV?"));
    EXPECT_EQ(text("shareConfirmationText"),
              QStringLiteral(
                  "Sharing transfers this spreadsheet outside VX and may send it off this device. "
                  "It contains the displayed IP addresses, device names, MAC addresses and scan "
                  "metadata. Choose the app and recipient in the system menu, then decide whether "
                  "to send. VX does not send messages automatically."));
    EXPECT_EQ(text("shareCancelButton"), QStringLiteral("Cancel"));
    EXPECT_EQ(text("shareConfirmButton"), QStringLiteral("Open share menu"));
    // Drawn in the dark theme of the page it stands over.
    auto* background = confirmation()->property("background").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    // Lightness runs from 0 for black to 1 for white, so a default light background would fail
    // here.
    EXPECT_LT(background->property("color").value<QColor>().lightnessF(), 0.3);
    app.screenshot(QStringLiteral("export-share-confirmation.png"));
    click("shareCancelButton");
    ASSERT_TRUE(waitIdle());

    // Escape closes it too, and counts as no.
    click("shareCsvButton");
    ASSERT_TRUE(test::waitUntil([&] { return confirmationOpen(); }));
    QTest::keyClick(&app.window, Qt::Key_Escape);
    ASSERT_TRUE(waitIdle());

    // Checked once for both ways of declining: since no copy was staged, the file is written only
    // after the user agreed.
    EXPECT_TRUE(app.share->offers.empty());
    EXPECT_EQ(staged(), QStringList());
    EXPECT_EQ(notice(), QString());
}

TEST_F(ExportActions, AKeyPressedWhileTheConfirmationOpensIsKept) {
    // Fails when its default button takes the focus only as the opening
    // animation ends, undoing the key: Return then shares instead of declining.
    click("shareCsvButton");
    EXPECT_TRUE(app.keepsAKeyPressedWhileOpening("shareConfirmation", "shareConfirmButton",
                                                 "shareCancelButton"));
    // The key pressed during the opening moved the focus to Cancel, so Return now declines.
    QTest::keyClick(&app.window, Qt::Key_Return);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(app.share->offers.empty());
}

TEST_F(ExportActions, EveryShareFailureShowsTheOneFailureText) {
    // Counted, since the first notice is still on screen for the second.
    QSignalSpy notices(exports, &ExportState::notice);
    // The share menu fails.
    app.share->answer = std::nullopt;
    click("shareCsvButton");
    answerConfirmation("shareConfirmButton");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(notice(), kShareFailed);
    EXPECT_EQ(texts(notices), QStringList{kShareFailed});
    notices.clear();

    // The staging folder is refused before anything is written.
    app.share->answer = ShareOutcome::HandedOff;
    // The fake would now succeed, so the failure that follows can come only from the staging.
    app.share->offers.clear();
    // A plain file takes the folder's name, so the folder cannot be made. What the first share
    // left there has to go first, or the file could not be created.
    QDir(temp.path() + QStringLiteral("/vx-share-v1")).removeRecursively();
    QFile blocker(temp.path() + QStringLiteral("/vx-share-v1"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    click("shareCsvButton");
    answerConfirmation("shareConfirmButton");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(notice(), kShareFailed);
    EXPECT_EQ(texts(notices), QStringList{kShareFailed});
    // The share menu was never reached: staging comes before the offer.
    EXPECT_TRUE(app.share->offers.empty());
}

TEST_F(ExportActions, ASaveToAStalledFolderKeepsTheWindowAliveAndTheActionsHeld) {
    test::StalledFolder stalled;
    // The stalled folder needs something the machine may not provide; the test is then skipped
    // with the helper's own reason.
    if (!stalled.available())
        GTEST_SKIP() << stalled.error().toStdString();
    app.fileDialogs->answer = stalled.path() + QStringLiteral("/out.csv");
    click("saveCsvButton");
    // The write waits in the file system on another thread while this one
    // keeps drawing and answering.
    ASSERT_TRUE(test::waitUntil([&] { return stalled.holding(); }, 20000))
        << "the save ran on the GUI thread";
    // Needs a GUI thread that still runs its event loop. The checks after it read the screen while
    // the write is held.
    settle();
    EXPECT_TRUE(exports->exporting());
    EXPECT_EQ(text("shareCsvButton"), QStringLiteral("Preparing export…"));
    EXPECT_FALSE(enabled("saveCsvButton"));
    EXPECT_FALSE(enabled("shareCsvButton"));
    EXPECT_FALSE(enabled("scanButton"));
    // Made before the release, so the notice cannot come unseen.
    QSignalSpy notices(exports, &ExportState::notice);
    stalled.release();
    ASSERT_TRUE(waitIdle());
    // If the watchdog had let the write go, the checks above might not have been made during the
    // stall, and their result would mean little.
    EXPECT_FALSE(stalled.releasedByWatchdog());
    EXPECT_EQ(texts(notices), QStringList{QStringLiteral(
                                  "Export failed. Choose a writable local folder and try again.")});
}

TEST_F(ExportActions, AShareStagedInAStalledFolderKeepsTheWindowAliveAndTheActionsHeld) {
    test::StalledFolder stalled;
    if (!stalled.available())
        GTEST_SKIP() << stalled.error().toStdString();
    // The program is already running; the new path still takes effect because the service reads it
    // at each call.
    temporaryDirectory->setPath(stalled.path());
    app.share->answer = ShareOutcome::HandedOff;
    click("shareCsvButton");
    answerConfirmation("shareConfirmButton");
    ASSERT_TRUE(test::waitUntil([&] { return stalled.holding(); }, 20000))
        << "the staging ran on the GUI thread";
    settle();
    EXPECT_TRUE(exports->exporting());
    EXPECT_TRUE(exports->csvExport().inProgress());
    EXPECT_EQ(text("shareCsvButton"), QStringLiteral("Preparing export…"));
    EXPECT_FALSE(enabled("shareCsvButton"));
    EXPECT_FALSE(enabled("scanButton"));
    // Saving does not wait for the share.
    const QString path = temp.filePath(QStringLiteral("saved-meanwhile.csv"));
    app.fileDialogs->answer = path;
    click("saveCsvButton");
    // waitIdle() would not return here, because the held share keeps exporting() true. The notice
    // is the sign that the save has ended.
    ASSERT_TRUE(test::waitUntil([&] { return notice() == QStringLiteral("CSV saved."); }));
    EXPECT_EQ(readAll(path), golden);
    // The end of the save must not clear the share's state: both may run at once, but only one of
    // them has ended.
    EXPECT_TRUE(exports->csvExport().inProgress());
    EXPECT_FALSE(enabled("shareCsvButton"));
    QSignalSpy notices(exports, &ExportState::notice);
    stalled.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(stalled.releasedByWatchdog());
    EXPECT_EQ(texts(notices), QStringList{kShareFailed});
    EXPECT_TRUE(app.share->offers.empty());
}

TEST_F(ExportActions, AShareWhoseTemporaryDirectoryIsStalledKeepsTheWindowAliveAndTheActionsHeld) {
    test::StalledFolder stalled;
    if (!stalled.available())
        GTEST_SKIP() << stalled.error().toStdString();
    // The program's own service examines the runtime folder (here stalled)
    // and may create folders in the cache before it names a directory.
    QTemporaryDir cache;
    // Declared after both folders, these are destroyed first, so the environment no longer names
    // the folders when they are removed.
    const ScopedVariable runtime("XDG_RUNTIME_DIR", stalled.path());
    const ScopedVariable caches("XDG_CACHE_HOME", cache.path());
    // Switched on only after the variables are set, so the service cannot see the user's own
    // runtime and cache folders.
    temporaryDirectory->useStandard();
    app.share->answer = ShareOutcome::Dismissed;
    click("shareCsvButton");
    answerConfirmation("shareConfirmButton");
    ASSERT_TRUE(test::waitUntil([&] { return stalled.holding(); }, 20000))
        << "the temporary directory was looked for on the GUI thread";
    settle();
    EXPECT_TRUE(exports->exporting());
    EXPECT_TRUE(exports->csvExport().inProgress());
    EXPECT_EQ(text("shareCsvButton"), QStringLiteral("Preparing export…"));
    EXPECT_FALSE(enabled("shareCsvButton"));
    stalled.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(stalled.releasedByWatchdog());
}

// Share CSV on a desktop where nothing has used the portal yet: the bus starts
// Debian's portal frontend for the share, and a test backend answers its
// dialogs as the user would.
class ExportThroughThePortal : public ExportActions {
  protected:
    // As the host program makes it, the service is on the session bus, which
    // is the private one for this process; otherwise on a connection of its own.
    explicit ExportThroughThePortal(
        bool asTheHostMakesIt = false,
        const QStringList& backends = test::PortalFrontendBus::kAllBackends)
        : ExportActions(AppHarness::Options{.registerShare = false}), bus(backends) {
        // The harness registers no share service for this fixture, so each branch adds its own,
        // before SetUp() starts the program.
        if (asTheHostMakesIt) {
            // Read once, at the process's first use of the session bus.
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
            // Made after the address is set, since Qt keeps its session bus connection once
            // opened. The variable stays set for the rest of the process, as that connection does.
            app.view->services().registerService<ShareService>(
                service_keys::share, std::make_shared<host::PortalShareService>(&app.window));
            return;
        }
        // Uses a named connection, which leaves the process's session bus alone. The callback
        // answers false for any URL and opens nothing, so no program of the machine is started
        // through it.
        app.view->services().registerService<ShareService>(
            service_keys::share, std::make_shared<host::PortalShareService>(
                                     bus.connect(QStringLiteral("vx-app")), nullptr,
                                     [](QUrl) -> QCoro::Task<bool> { co_return false; }));
    }
    // Both conditions are checked before the base class starts the program. If one fails, sweep
    // and exports stay null and gtest does not run the test's body.
    void SetUp() override {
        // A package, not a kernel feature: its absence fails the test.
        ASSERT_TRUE(QFile::exists(test::PortalFrontendBus::kFrontend))
            << test::PortalFrontendBus::kFrontend.toStdString()
            << " is missing; scripts/setup installs it";
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        ExportActions::SetUp();
    }

    // Runs before bus, a member, is destroyed. It also frees the name, so the next test's
    // connection is a new one to its own bus.
    ~ExportThroughThePortal() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("vx-app"));
    }

    test::PortalFrontendBus bus;
    // The target each share picks in the window's menu.
    host::ShareTarget target = host::ShareTarget::OpenWith;
};

TEST_F(ExportThroughThePortal, EachTargetEndsWithTheNoticeOfTheUsersAnswer) {
    const QString handedOff =
        QStringLiteral("CSV handed to the selected app. Message delivery is not confirmed.");
    const QString unknown =
        QStringLiteral("Share menu opened. Completion cannot be confirmed on this platform.");
    struct Case {
        host::ShareTarget target;
        QByteArray answer;
        QString notice;
        int stagedAfter;
    };
    // The copies add up over the cases because they share one folder: a hand-off or an unknown end
    // adds one, a cancelled share none. That gives 1, 1, 2 for the first target and 3, 3, 4 for
    // the second.
    const Case cases[] = {
        {host::ShareTarget::OpenWith, "0 vxtest-viewer", handedOff, 1},
        {host::ShareTarget::OpenWith, "1", QStringLiteral("Sharing cancelled."), 1},
        {host::ShareTarget::OpenWith, "failure", unknown, 2},
        {host::ShareTarget::Email, "0", handedOff, 3},
        {host::ShareTarget::Email, "1", QStringLiteral("Sharing cancelled."), 3},
        {host::ShareTarget::Email, "failure", unknown, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "target " << int(c.target) << ", answer " << c.answer.constData());
        target = c.target;
        bus.answerWith(c.answer);
        // The record of dialogs only grows, so its length now is where this share's part begins.
        // One newline after that point means one dialog.
        const qsizetype dialogsBefore = bus.read(QStringLiteral("dialogs")).size();
        click("shareCsvButton");
        answerConfirmation("shareConfirmButton");
        // The target's number is also its place in the menu: 0 for Open with, 1 for Email.
        pickTarget(int(target));
        // The buttons come back only when the portal's dialog has been answered.
        ASSERT_TRUE(test::waitUntil([&] { return !exports->exporting(); }, 30000));
        EXPECT_EQ(bus.read(QStringLiteral("dialogs")).mid(dialogsBefore).count('\n'), 1)
            << "one dialog per share";
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(notice(), c.notice);
        EXPECT_EQ(staged().size(), c.stagedAfter);
        // Let the notice go so the next case reads its own.
        ASSERT_TRUE(test::waitUntil([&] { return notice().isEmpty(); }, 10000));
    }
    // The first copy, handed to the application the user picked, reached it.
    const QByteArray first =
        QFile::encodeName(temp.path() + QStringLiteral("/vx-share-v1/") + staged().value(0));
    // The application records the path on its own time, hence the wait. The comparison is with the
    // whole record, so a second file handed to it would fail the test.
    EXPECT_TRUE(test::waitUntil([&] { return bus.read(QStringLiteral("viewed")) == first + '\n'; }))
        << bus.read(QStringLiteral("viewed")).constData();
}

TEST_F(ExportThroughThePortal, WhileThePortalsDialogIsOpenTheShareStaysHeldUntilItEnds) {
    const QString unknown =
        QStringLiteral("Share menu opened. Completion cannot be confirmed on this platform.");
    struct Case {
        host::ShareTarget target;
        QByteArray answer; // what ends the open dialog
        QString notice;
        int stagedAfter;
    };
    // "exit": the backend behind the dialog ends with the dialog open.
    const Case cases[] = {
        {host::ShareTarget::OpenWith, "1", QStringLiteral("Sharing cancelled."), 0},
        {host::ShareTarget::OpenWith, "exit", unknown, 1},
        {host::ShareTarget::Email, "1", QStringLiteral("Sharing cancelled."), 1},
        {host::ShareTarget::Email, "exit", unknown, 2},
    };
    QSignalSpy asked(exports, &ExportState::shareConfirmationRequested);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "target " << int(c.target) << ", answer " << c.answer.constData());
        target = c.target;
        // "hold" leaves the dialog open until another answer is given below.
        bus.answerWith("hold");
        const qsizetype dialogsBefore = bus.read(QStringLiteral("dialogs")).size();
        asked.clear();
        click("shareCsvButton");
        answerConfirmation("shareConfirmButton");
        pickTarget(int(target));
        ASSERT_TRUE(test::waitUntil(
            [&] { return bus.read(QStringLiteral("dialogs")).mid(dialogsBefore).count('\n') == 1; },
            30000))
            << "the portal showed no dialog";

        // The first share of a bus starts the portal; that is no end of the share.
        settle();
        EXPECT_TRUE(exports->exporting()) << "the share ended while the portal's dialog was open";
        EXPECT_EQ(text("shareCsvButton"), QStringLiteral("Preparing export…"));
        EXPECT_TRUE(enabled("saveCsvButton")) << "Save CSV waits for the portal";
        EXPECT_FALSE(enabled("shareCsvButton"));
        EXPECT_FALSE(enabled("scanButton"));
        EXPECT_TRUE(app.visible("endShareButton"));
        // With the dialog open this share's copy is already there. In the first case it goes at
        // the end, so the count is 0 + 1 = 1 now and 0 afterwards; in the second it stays, so the
        // count is 1 both times.
        EXPECT_EQ(staged().size(), c.stagedAfter + (c.notice == unknown ? 0 : 1));
        // A second press asks nothing and opens no second dialog.
        click("shareCsvButton");
        // Called directly because the disabled button swallows the click: the state itself has to
        // refuse a second share too.
        exports->shareCsv();
        settle();
        // The one request is this round's first press, as the spy was cleared before it.
        EXPECT_EQ(asked.size(), 1);
        EXPECT_FALSE(confirmationOpen());

        QSignalSpy notices(exports, &ExportState::notice);
        // The answer reaches the dialog that is already open and ends it.
        bus.answerWith(c.answer);
        ASSERT_TRUE(test::waitUntil([&] { return !exports->exporting(); }, 30000));
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(texts(notices), QStringList{c.notice});
        EXPECT_EQ(staged().size(), c.stagedAfter);
        EXPECT_EQ(bus.read(QStringLiteral("dialogs")).mid(dialogsBefore).count('\n'), 1)
            << "one dialog per share";
        ASSERT_TRUE(test::waitUntil([&] { return notice().isEmpty(); }, 10000));
    }
}

TEST_F(ExportThroughThePortal, AShareThePortalNeverAnswersIsEndedByTheUserAndKeepsItsCopy) {
    const QString unknown =
        QStringLiteral("Share menu opened. Completion cannot be confirmed on this platform.");
    // Set once for both rounds: neither dialog is answered before the end of the test, so only the
    // user's Cancel can end a share.
    bus.answerWith("hold");
    // By keyboard: Return confirms, and the focus goes to the share's Cancel.
    for (const host::ShareTarget each : {host::ShareTarget::OpenWith, host::ShareTarget::Email}) {
        SCOPED_TRACE(int(each));
        target = each;
        const qsizetype dialogsBefore = bus.read(QStringLiteral("dialogs")).size();
        // The first target is reached by keys alone. The second is picked with the pointer and
        // cancelled through the accessibility interface, so both ways to the Cancel button are
        // covered.
        const bool byKeyboard = each == host::ShareTarget::OpenWith;
        if (byKeyboard) {
            auto* share = app.find<QQuickItem>("shareCsvButton");
            ASSERT_NE(share, nullptr);
            // Focus given as by the Tab key; Space then presses the button.
            share->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(&app.window, Qt::Key_Space);
            ASSERT_TRUE(test::waitUntil([&] { return confirmationOpen(); }));
            QTest::keyClick(&app.window, Qt::Key_Return);
            // The window's share menu opens on its first target.
            ASSERT_TRUE(test::waitUntil([&] { return targetMenuOpen(); }));
            ASSERT_TRUE(
                test::waitUntil([&] { return app.window.activeFocusItem() == targetEntry(0); }));
            QTest::keyClick(&app.window, Qt::Key_Return);
        } else {
            click("shareCsvButton");
            answerConfirmation("shareConfirmButton");
            pickTarget(int(target));
        }
        ASSERT_TRUE(test::waitUntil(
            [&] { return bus.read(QStringLiteral("dialogs")).mid(dialogsBefore).count('\n') == 1; },
            30000))
            << "the portal showed no dialog";
        ASSERT_TRUE(test::waitUntil([&] { return app.visible("endShareButton"); }));
        auto* end = app.find<QQuickItem>("endShareButton");
        EXPECT_EQ(text("endShareButton"), QStringLiteral("Cancel"));
        EXPECT_TRUE(end->isEnabled());
        // Made before Cancel is pressed, so exactly one notice must come from ending the share.
        QSignalSpy notices(exports, &ExportState::notice);
        if (byKeyboard) {
            ASSERT_TRUE(test::waitUntil([&] { return app.window.activeFocusItem() == end; }))
                << "the share's Cancel did not take the focus";
            QTest::keyClick(&app.window, Qt::Key_Space);
        } else {
            // As a screen reader presses it.
            QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(end);
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(reader->role(), QAccessible::Button);
            EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Cancel"));
            ASSERT_NE(reader->actionInterface(), nullptr);
            reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(texts(notices), QStringList{unknown});
        EXPECT_FALSE(app.visible("endShareButton"));
        EXPECT_EQ(text("shareCsvButton"), QStringLiteral("Share CSV"));
        if (byKeyboard) {
            // Cancel disappears with the share. Unless the focus goes back to the button it
            // started from, a keyboard user would lose their place.
            EXPECT_TRUE(test::waitUntil([&] {
                return app.window.activeFocusItem() == app.find<QQuickItem>("shareCsvButton");
            })) << "the focus did not come back to Share CSV";
        }
        ASSERT_TRUE(test::waitUntil([&] { return notice().isEmpty(); }, 10000));
    }
    // Both copies stay for the applications that may still read them, also
    // when the dialogs close afterwards.
    EXPECT_EQ(staged().size(), 2);
    // The dialogs still open are now cancelled. For a share still being waited for that would
    // remove its copy; here the user had already ended both.
    bus.answerWith("1");
    ASSERT_TRUE(test::waitUntil([&] { return !exports->csvExport().awaitingHandOff(); }));
    // There is no signal for a file that is not deleted, so half a second is left for a late
    // removal to show.
    QTest::qWait(500);
    EXPECT_EQ(staged().size(), 2);
}

// A desktop with no portal backend and no default application for CSV: both
// targets end in the failure notice and leave no copy behind.
class ExportWithoutAPortalBackend : public ExportThroughThePortal {
  protected:
    // An empty list starts the bus without backends, and false keeps the service on its own
    // connection.
    ExportWithoutAPortalBackend() : ExportThroughThePortal(false, {}) {}
};

TEST_F(ExportWithoutAPortalBackend, NeitherTargetLeavesACopyBehind) {
    QSignalSpy notices(exports, &ExportState::notice);
    for (const host::ShareTarget each : {host::ShareTarget::OpenWith, host::ShareTarget::Email}) {
        SCOPED_TRACE(int(each));
        target = each;
        notices.clear();
        click("shareCsvButton");
        answerConfirmation("shareConfirmButton");
        pickTarget(int(target));
        ASSERT_TRUE(test::waitUntil([&] { return !exports->exporting(); }, 30000));
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(texts(notices), QStringList{kShareFailed});
        // Empty after each target: nobody received the file, so unlike after an unknown end no
        // copy is kept.
        EXPECT_EQ(staged(), QStringList());
    }
    // No dialog in the whole test: the failures came without anything being shown to the user.
    EXPECT_EQ(bus.read(QStringLiteral("dialogs")), QByteArray());
}

// The service the host program makes, on the session bus, which is the
// private one for this process: its targets, listed in the window's menu and
// picked as the user would, reach the portal's dialog for that target.
class ExportThroughThePortalsMenu : public ExportThroughThePortal {
  protected:
    // True selects the session bus and the service made with the window, the way the host program
    // makes it.
    ExportThroughThePortalsMenu() : ExportThroughThePortal(true) {}
};

TEST_F(ExportThroughThePortalsMenu, TheEntryPickedInTheMenuReachesItsDialog) {
    struct Case {
        int entry;
        QByteArray answer;
        QByteArray dialog;
        QString notice;
    };
    // Each menu entry is tied to the dialog it must open: entry 0 to a record that starts with
    // ChooseApplication, entry 1 to one that starts with ComposeEmail. Swapped entries would fail
    // even if their notices were right.
    const Case cases[] = {
        {0, "0 vxtest-viewer", "ChooseApplication ",
         QStringLiteral("CSV handed to the selected app. Message delivery is not confirmed.")},
        {1, "1", "ComposeEmail ", QStringLiteral("Sharing cancelled.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.entry);
        bus.answerWith(c.answer);
        const qsizetype dialogsBefore = bus.read(QStringLiteral("dialogs")).size();
        click("shareCsvButton");
        answerConfirmation("shareConfirmButton");
        ASSERT_TRUE(test::waitUntil([&] { return targetMenuOpen(); })) << "no menu opened";
        EXPECT_EQ(app.text("shareTarget0"), QStringLiteral("Open with…"));
        EXPECT_EQ(app.text("shareTarget1"), QStringLiteral("Email…"));
        // The service offers exactly two targets, so there is no entry with index 2.
        EXPECT_EQ(targetEntry(2), nullptr);
        pickTarget(c.entry);
        ASSERT_TRUE(test::waitUntil([&] { return !exports->exporting(); }, 30000));
        // Only the part recorded since this round began is looked at; the first round's dialog
        // would otherwise still stand at the start.
        EXPECT_TRUE(bus.read(QStringLiteral("dialogs")).mid(dialogsBefore).startsWith(c.dialog))
            << bus.read(QStringLiteral("dialogs")).constData();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(notice(), c.notice);
        ASSERT_TRUE(test::waitUntil([&] { return notice().isEmpty(); }, 10000));
    }
    EXPECT_EQ(staged().size(), 1) << "the picked application's copy stays, the dismissed one goes";
    EXPECT_TRUE(test::waitUntil([&] { return !bus.read(QStringLiteral("viewed")).isEmpty(); }))
        << "the picked application got the file";
}

} // namespace
