#include "app_harness.h"
#include "core/icmp_channel.h"
#include "fake_icmp_host.h"
#include "reader_updates.h"
#include "stalled_folder.h"

#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using namespace vx;
using test::AppHarness;
using test::FakeIcmpHost;

namespace {
// Lets a test make the next allocation on its own thread fail, the way a
// machine out of memory would. Other threads allocate as usual.
thread_local bool failNextAllocationOnThisThread = false;
} // namespace

// Replaced for this program so a test can fail one allocation on demand.
void* operator new(std::size_t size) {
    // The flag is cleared before the throw, so a single request fails and the recovery code that
    // runs next can allocate again.
    if (failNextAllocationOnThisThread) {
        failNextAllocationOnThisThread = false;
        throw std::bad_alloc();
    }
    // A request for zero bytes asks malloc for one, because malloc(0) may return null and that
    // would be taken here for a lack of memory.
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
// The array and nothrow forms all end in the plain form above, so the armed failure reaches
// whichever kind of allocation comes next.
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // This form is noexcept, so the exception has to be turned into null here; if it escaped, the
    // program would terminate.
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
// Blocks now come from malloc, so each form of delete has to hand them to free. Leaving one form
// to the library would pair malloc with a deallocator that need not match it.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace {

// Answer delays that fall as the address rises: answers come back in the
// reverse of address order.
int answerSoonerForHigherAddresses(const QString& ip) {
    // Only the last octet counts: .1 gives 8 * 63 = 504 and .13 gives 8 * 51 = 408, so .13 answers
    // first. The order holds within a block of 64 addresses; .63 gives 8, but .64 starts again at
    // 512.
    return 8 * (64 - ip.section(QLatin1Char('.'), 3).toInt() % 64);
}

class SweepPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        // The app has to be started first: the state pointers and the view whose messenger the
        // fake host attaches to are taken from it below.
        app.start();
        sweep = app.sweep();
        target = app.subnetTarget();
        ASSERT_TRUE(sweep && target);
        host.emplace(&app.view->messenger(), QString(icmp_channel::name));
        QFile hosts(folder.filePath(QStringLiteral("hosts")));
        ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
        hosts.write("10.1.2.7 printer\n");
        // Closing flushes the line to disk before the sweep is given the path. The address .7 is
        // one that the responsive sweep below gets a reply from, so its row has a name to show.
        hosts.close();
        sweep->setHostsPath(hosts.fileName());
        // The panel is below the fold on a short window; make it all visible.
        app.window.resize(1180, 2400);
    }

    void type(const QString& subnet) {
        auto* field = app.find<QQuickItem>("subnetField");
        ASSERT_NE(field, nullptr);
        test::typeInto(app.window, field, subnet);
        // Reading the text back shows that the field accepted the whole subnet, so a later
        // mismatch is not down to lost keystrokes. ASSERT macros return from the enclosing
        // function, which is why these helpers return void.
        ASSERT_EQ(field->property("text").toString(), subnet);
    }
    void scan(const QString& subnet) {
        type(subnet);
        app.click(app.find<QQuickItem>("scanButton"));
    }
    // Returns false on a timeout. The condition already holds when no sweep is running, so this is
    // meaningful only after scan() has put the panel into the scanning state.
    bool waitForEnd(int ms = 10000) {
        return test::waitUntil([&] { return !sweep->scanning(); }, ms);
    }
    QStringList tableAddresses() const { return test::tableAddresses(sweep); }

    // A sweep of 10.1.2.0/27 in which every address answers: 30 rows, more
    // than the table shows at once.
    void sweepEveryAddressAnswering() {
        host->script = [](const QString&) { return FakeIcmpHost::reply("ICMP reply", 1.0); };
        scan(QStringLiteral("10.1.2.0/27"));
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(sweep->respondingCount(), 30);
        table = app.find<QQuickItem>("resultsRows");
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(table->property("contentHeight").toReal() > table->height())
            << "the table does not scroll";
    }
    // The table's row at this index, while it exists as an item.
    QQuickItem* tableRow(int index) const {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(table, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                  Q_ARG(int, index));
        return row;
    }
    QQuickItem* cell(int index, const char* name) const {
        QQuickItem* row = tableRow(index);
        return row ? row->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
    }
    bool tipShown(int index, const char* cellName, const char* tipName) const {
        QQuickItem* at = cell(index, cellName);
        auto* tip = at ? at->findChild<QObject*>(QString::fromLatin1(tipName)) : nullptr;
        return tip && tip->property("visible").toBool();
    }
    void pointAt(QQuickItem* item) {
        QTest::mouseMove(
            &app.window,
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // Closed, once the tooltip's closing has run its course.
    bool tipCloses(int index, const char* cellName, const char* tipName) const {
        return test::waitUntil([&] { return !tipShown(index, cellName, tipName); }, 1000);
    }
    int currentRow() const { return table->property("currentIndex").toInt(); }

    AppHarness app;
    SweepState* sweep = nullptr;
    SubnetTargetState* target = nullptr;
    std::optional<FakeIcmpHost> host;
    QTemporaryDir folder;
    QQuickItem* table = nullptr;
};

TEST_F(SweepPanel, BeforeAnySweep) {
    EXPECT_EQ(app.text("statusLine"), QStringLiteral("Ready"));
    EXPECT_EQ(app.text("countsLine"),
              QStringLiteral("Checked 0 / 0 · Responded 0 · No ICMP response 0 · Errors 0"));
    EXPECT_EQ(app.text("heading"), QStringLiteral("Responding devices  ·  0"));
    EXPECT_EQ(app.text("emptyStateText"), QStringLiteral("Your scan results will appear here."));
    EXPECT_EQ(app.text("emptyStateDetail"),
              QStringLiteral("Choose an authorized subnet and tap Scan subnet."));
    EXPECT_EQ(app.text("subnetHelp"),
              QStringLiteral("Network address / prefix, not device IP. /22–/32; /31 and /32 "
                             "include every address."));
    EXPECT_EQ(
        app.text("detectedLine"),
        QStringLiteral(
            "No unambiguous private LAN subnet detected. Select an interface in Your network, "
            "or enter an authorized target."));
    EXPECT_FALSE(app.visible("tooLargeLine"));
    EXPECT_FALSE(app.visible("failureLine"));
    EXPECT_FALSE(app.visible("permissionHint"));
    EXPECT_FALSE(app.visible("cancelButton"));
    EXPECT_FALSE(app.visible("progressBar"));
    EXPECT_FALSE(app.visible("subnetError"));
    EXPECT_FALSE(app.visible("sweepOutcome")) << "nothing has ended yet";
    EXPECT_FALSE(app.enabled("saveCsvButton"));
    EXPECT_FALSE(app.enabled("shareCsvButton"));
    EXPECT_EQ(app.text("shareCsvButton"), QStringLiteral("Share CSV"));
    EXPECT_TRUE(app.enabled("scanButton"));
    EXPECT_TRUE(app.enabled("subnetField"));
}

TEST_F(SweepPanel, AResponsiveSweepFillsTheTableAndReordersItAtTheEnd) {
    // Higher addresses answer sooner, so rows finish out of address order.
    host->script = [](const QString& ip) {
        const int last = ip.section(QLatin1Char('.'), 3).toInt();
        return last % 3 == 1 ? FakeIcmpHost::reply("ICMP reply", 1.5)
                             : FakeIcmpHost::reply("No ICMP response");
    };
    host->delayFor = answerSoonerForHigherAddresses;
    QStringList duringSweep;
    QObject::connect(sweep->respondingRows(), &QAbstractItemModel::rowsInserted, sweep,
                     [&] { duringSweep = tableAddresses(); });
    scan(QStringLiteral("10.1.2.0/28"));
    EXPECT_TRUE(sweep->scanning());
    EXPECT_TRUE(app.visible("cancelButton"));
    EXPECT_FALSE(app.enabled("subnetField"));
    EXPECT_FALSE(app.enabled("scanButton"));
    EXPECT_FALSE(app.enabled("useCurrentSubnet"));
    ASSERT_TRUE(waitForEnd());

    const QStringList sorted = {"10.1.2.1", "10.1.2.4", "10.1.2.7", "10.1.2.10", "10.1.2.13"};
    EXPECT_EQ(tableAddresses(), sorted);
    // The table grew in finishing order, so only the final sort orders it.
    ASSERT_GE(duringSweep.size(), 2) << duringSweep.join(u' ').toStdString();
    EXPECT_TRUE(QSet<QString>(duringSweep.begin(), duringSweep.end())
                    .subtract(QSet<QString>(sorted.begin(), sorted.end()))
                    .isEmpty());
    EXPECT_GT(duringSweep.front().section(QLatin1Char('.'), 3).toInt(),
              duringSweep.back().section(QLatin1Char('.'), 3).toInt())
        << duringSweep.join(u' ').toStdString();
    EXPECT_EQ(app.text("statusLine"), QStringLiteral("Complete  •  10.1.2.0/28  •  Live data"));
    EXPECT_EQ(app.text("countsLine"),
              QStringLiteral("Checked 14 / 14 · Responded 5 · No ICMP response 9 · Errors 0"));
    EXPECT_EQ(app.text("heading"), QStringLiteral("Responding devices  ·  5"));
    EXPECT_TRUE(app.visible("legend"));
    EXPECT_EQ(app.text("legend"), QStringLiteral("Green dot means device answered ICMP."));
    EXPECT_FALSE(app.visible("emptyState"));
    EXPECT_TRUE(app.enabled("saveCsvButton"));
    EXPECT_TRUE(app.enabled("shareCsvButton"));
    EXPECT_FALSE(app.visible("cancelButton"));
    EXPECT_TRUE(app.visible("sweepOutcome"));
    EXPECT_EQ(app.text("sweepOutcome"),
              QStringLiteral("Complete  •  10.1.2.0/28  •  Live data. Checked 14 / 14 · "
                             "Responded 5 · No ICMP response 9 · Errors 0"));

    // The named row shows its local name; an unnamed one an empty cell whose
    // tooltip tells where names come from. The MAC cell is always empty.
    auto* model = sweep->respondingRows();
    EXPECT_EQ(model->data(model->index(2), RespondingRowsModel::NameRole).toString(),
              QStringLiteral("printer"));
    EXPECT_EQ(model->data(model->index(0), RespondingRowsModel::NameRole).toString(), QString());
    EXPECT_EQ(model->data(model->index(0), RespondingRowsModel::NameSourceRole).toString(),
              QStringLiteral("Unavailable — no external lookup"));
    auto* table = app.find<QQuickItem>("resultsRows");
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return app.find<QQuickItem>("macCell") != nullptr; }));
    auto* macTip = app.find<QObject>("macTip");
    ASSERT_NE(macTip, nullptr);
    EXPECT_EQ(macTip->property("text").toString(), QStringLiteral("Unavailable"));
    auto* name = app.find<QQuickItem>("deviceName");
    EXPECT_EQ(name->property("text").toString(), QString());
    auto* nameTip = app.find<QObject>("nameTip");
    ASSERT_NE(nameTip, nullptr);
    EXPECT_EQ(nameTip->property("text").toString(),
              QStringLiteral("Unavailable — no external lookup"));
    // The tooltips show under the pointer, and for the row the keyboard is on.
    EXPECT_FALSE(macTip->property("visible").toBool());
    table->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(test::waitUntil([&] {
        return macTip->property("visible").toBool() && nameTip->property("visible").toBool();
    })) << "the keyboard's current row shows no tooltips";
    auto* dot = app.find<QQuickItem>("replyDot");
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(dot->isVisible());
    // In the table the address cell is the address alone: its row's Status
    // cell says that it answered.
    EXPECT_EQ(
        QQmlProperty::read(dot->parentItem(), QStringLiteral("Accessible.name"), qmlContext(dot))
            .toString(),
        QStringLiteral("10.1.2.1"));
    app.screenshot(QStringLiteral("sweep-results.png"));

    // A refused subnet shows its message and keeps what is on screen.
    scan(QStringLiteral("10.0.0.0/16"));
    EXPECT_EQ(
        app.text("subnetError"),
        QStringLiteral("Use valid IPv4 octets and a prefix from /22 to /32 (up to 1,022 hosts)."));
    EXPECT_TRUE(app.visible("subnetError"));
    EXPECT_FALSE(app.visible("subnetHelp")) << "the error stands in place of the explanatory line";
    EXPECT_FALSE(sweep->scanning());
    EXPECT_EQ(tableAddresses(), sorted);
    EXPECT_EQ(app.text("statusLine"), QStringLiteral("Complete  •  10.1.2.0/28  •  Live data"));
    // Refused again for the same reason: the message appears anew, so a
    // reader, which speaks it as it appears, says it again.
    auto* error = app.find<QQuickItem>("subnetError");
    ASSERT_NE(error, nullptr);
    int appeared = 0;
    QObject counting; // ends the count here
    QObject::connect(error, &QQuickItem::visibleChanged, &counting,
                     [&] { appeared += error->isVisible(); });
    scan(QStringLiteral("10.0.0.0/20"));
    EXPECT_EQ(
        app.text("subnetError"),
        QStringLiteral("Use valid IPv4 octets and a prefix from /22 to /32 (up to 1,022 hosts)."));
    EXPECT_EQ(appeared, 1) << "the same refusal again was not shown anew";

    // Use current subnet clears the error; with nothing detected the field empties.
    app.click(app.find<QQuickItem>("useCurrentSubnet"));
    ASSERT_TRUE(test::waitUntil([&] { return target->subnetError().isEmpty(); }));
    EXPECT_EQ(app.find("subnetField")->property("text").toString(), QString());
}

TEST_F(SweepPanel, ASilentSubnetEndsCompleteWithNothingFound) {
    scan(QStringLiteral("10.1.2.0/24"));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(app.text("countsLine"),
              QStringLiteral("Checked 254 / 254 · Responded 0 · No ICMP response 254 · Errors 0"));
    EXPECT_EQ(app.text("statusLine"), QStringLiteral("Complete  •  10.1.2.0/24  •  Live data"));
    EXPECT_EQ(app.text("emptyStateText"), QStringLiteral("No responding devices found."));
    EXPECT_FALSE(app.visible("emptyStateDetail"));
    // No more than 16 probes may be in flight at once. With 254 hosts to check, a sweep without
    // that limit would go well past it.
    EXPECT_LE(host->maxOutstanding, 16);
    EXPECT_FALSE(app.enabled("saveCsvButton"));
}

TEST_F(SweepPanel, WithoutTheNativeAdapterEveryProbeIsAnError) {
    host.reset(); // nobody serves the ICMP channel
    scan(QStringLiteral("10.1.2.0/29"));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(app.text("countsLine"),
              QStringLiteral("Checked 6 / 6 · Responded 0 · No ICMP response 0 · Errors 6"));
    EXPECT_TRUE(app.visible("failureLine"));
    EXPECT_EQ(
        app.text("failureLine"),
        QStringLiteral(
            "Some probes failed: ICMP unsupported. These errors do not show whether devices are "
            "online. Check the selected network and whether this computer allows unprivileged "
            "ICMP echo (net.ipv4.ping_group_range)."));
    EXPECT_EQ(app.text("emptyStateText"),
              QStringLiteral("No replies confirmed. Probe errors prevented a reliable result."));
}

TEST_F(SweepPanel, DistinctErrorsFollowTheSortedRowsWithTheLinuxHintForRefusedIcmp) {
    // The errors arrive in the reverse of address order; the finished sweep
    // names them in address order, each once.
    const QString hint =
        QStringLiteral("This system does not allow unprivileged ICMP for your user. Open "
                       "net.ipv4.ping_group_range to your "
                       "group, for example: sudo sysctl -w net.ipv4.ping_group_range=\"0 "
                       "2147483647\" (see man vexalon).");
    struct Case {
        std::map<int, const char*> statuses; // by last octet; the rest do not answer
        const char* errors;
        bool hinted;
    };
    const Case cases[] = {
        {{{1, "Probe busy"},
          {2, "Network unreachable"},
          {3, "ICMP unsupported"},
          {5, "Probe busy"}},
         "Probe busy; Network unreachable; ICMP unsupported",
         false},
        {{{2, "Probe busy"},
          {3, "ICMP receive permission denied"},
          {4, "ICMP socket permission denied"}},
         "Probe busy; ICMP receive permission denied; ICMP socket permission denied",
         true},
        // Refused by a route or a firewall, not by the socket setting.
        {{{2, "ICMP send permission denied"}, {4, "ICMP connect permission denied"}},
         "ICMP send permission denied; ICMP connect permission denied",
         false},
        // A host out of descriptors says so, and the row counts as an error.
        {{{3, "Out of system resources"}, {6, "Probe error"}},
         "Out of system resources; Probe error",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors);
        host->script = [&](const QString& ip) {
            const auto status = c.statuses.find(ip.section(QLatin1Char('.'), 3).toInt());
            return FakeIcmpHost::reply(status == c.statuses.end() ? "No ICMP response"
                                                                  : status->second);
        };
        host->delayFor = answerSoonerForHigherAddresses;
        scan(QStringLiteral("10.1.2.0/29"));
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(
            app.text("failureLine"),
            QStringLiteral(
                "Some probes failed: %1. These errors do not show whether devices are online. "
                "Check the selected network and whether this computer allows unprivileged ICMP "
                "echo (net.ipv4.ping_group_range).")
                .arg(QString::fromUtf8(c.errors)));
        EXPECT_EQ(app.visible("permissionHint"), c.hinted);
        EXPECT_EQ(app.text("permissionHint"), c.hinted ? hint : QString());
        if (c.hinted) {
            auto* failure = app.find<QQuickItem>("failureLine");
            EXPECT_GT(app.find<QQuickItem>("permissionHint")->y(), failure->y())
                << "under the failure line";
            // The command in it can be copied: a drag across the note selects it.
            auto* note = app.find<QQuickItem>("permissionHint");
            const QPoint from = note->mapToScene(QPointF(1, 6)).toPoint();
            const QPoint to =
                note->mapToScene(QPointF(note->width() - 1, note->height() - 4)).toPoint();
            QTest::mousePress(&app.window, Qt::LeftButton, {}, from);
            QTest::mouseMove(&app.window, (from + to) / 2);
            QTest::mouseMove(&app.window, to);
            QTest::mouseRelease(&app.window, Qt::LeftButton, {}, to);
            EXPECT_TRUE(note->property("selectedText")
                            .toString()
                            .contains(QStringLiteral("sudo sysctl -w")));
            // Selecting with the mouse shows no focus ring.
            auto* ring = note->findChild<QQuickItem*>(QStringLiteral("focusRing"));
            ASSERT_NE(ring, nullptr);
            EXPECT_TRUE(note->hasActiveFocus());
            EXPECT_FALSE(ring->isVisible()) << "a drag to select showed the focus ring";
            // A reader reads the note as its text, not the text again as its name.
            const test::ReaderUpdates reader;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(note);
            ASSERT_TRUE(iface && iface->textInterface());
            EXPECT_EQ(iface->text(QAccessible::Name), QString());
            EXPECT_EQ(iface->textInterface()->text(0, iface->textInterface()->characterCount()),
                      hint);
        }
    }
}

TEST_F(SweepPanel, CountsHeadingAndTableAgreeAtEveryTurnOfTheEventLoop) {
    host->script = [](const QString& ip) {
        const int last = ip.section(QLatin1Char('.'), 3).toInt();
        // Of .1 to .254, 63 octets divide by 4 and reply, 64 leave remainder 1 and are errors, and
        // the other 127 are silent: the totals expected at the end.
        return last % 4 == 0   ? FakeIcmpHost::reply("ICMP reply", 0.5)
               : last % 4 == 1 ? FakeIcmpHost::reply("Probe busy")
                               : FakeIcmpHost::reply("No ICMP response");
    };
    // Delays from 0 to 6 mix the three outcomes, so rows, errors and silent results finish
    // interleaved.
    host->delayFor = [](const QString& ip) { return ip.section(QLatin1Char('.'), 3).toInt() % 7; };
    int samples = 0;
    QStringList disagreements;
    QTimer sampler; // runs once on every turn of the loop
    QObject::connect(&sampler, &QTimer::timeout, sweep, [&] {
        ++samples;
        const int shown = sweep->respondingRows()->rowCount();
        const QString heading = app.text("heading");
        // The separator after the number matters in the comparison below: without it, "Responded
        // 6" would also match "Responded 63".
        const QString counts = app.text("countsLine");
        if (heading != QStringLiteral("Responding devices  ·  %1").arg(shown) ||
            !counts.contains(QStringLiteral(" · Responded %1 · ").arg(shown)))
            disagreements << QStringLiteral("table %1 | %2 | %3").arg(shown).arg(heading, counts);
    });
    sampler.start(0);
    scan(QStringLiteral("10.1.2.0/24"));
    ASSERT_TRUE(waitForEnd());
    sampler.stop();
    // Guards against an empty pass: with hardly any samples, the list of disagreements would be
    // empty without having shown anything.
    EXPECT_GT(samples, 20);
    EXPECT_TRUE(disagreements.isEmpty())
        << disagreements.first(std::min<qsizetype>(3, disagreements.size()))
               .join(QLatin1Char('\n'))
               .toStdString();
    EXPECT_EQ(
        app.text("countsLine"),
        QStringLiteral("Checked 254 / 254 · Responded 63 · No ICMP response 127 · Errors 64"));
}

TEST_F(SweepPanel, ASweepThatFailsInsideStillLeavesTheScanningState) {
    struct Case {
        const char* what;
        bool cancelled;
        bool finishingRunsOutOfMemory; // the sorting and counting at the end fail too
    };
    const Case cases[] = {
        {"the sweep fails", false, false},
        {"the sweep fails after a cancel", true, false},
        {"the sweep and its finish fail", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is copied into the closure, and a coroutine lambda reads its captures from the
        // closure even after a wait. The stored runner must therefore outlive the sweep it
        // started. The token and callback are parameters, so they live in the coroutine's own
        // frame.
        sweep->setSweepRunner([c](Subnet, std::shared_ptr<Cancellation> token,
                                  std::function<void(ScanRow)> onRow) -> QCoro::Task<void> {
            // Sent with .10 ahead of .9, so the expected table shows whether the finish sorted the
            // rows.
            onRow(ScanRow(QStringLiteral("10.1.2.10"), ProbeStatus::IcmpReply));
            onRow(ScanRow(QStringLiteral("10.1.2.9"), ProbeStatus::IcmpReply));
            if (c.finishingRunsOutOfMemory) {
                // Fails before its first wait: the page's finish is the next
                // thing to allocate.
                failNextAllocationOnThisThread = true;
                // Arming comes right before this throw, because a call to onRow or the timer in
                // between could use up the failure before the finish begins.
                throw std::bad_alloc();
            }
            // The other two cases fail after a wait, so the exception arises once control has gone
            // back to the event loop and not inside the call that started the sweep.
            auto waiting = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await waiting;
            if (c.cancelled)
                token->cancel();
            throw std::bad_alloc();
        });
        scan(QStringLiteral("10.1.2.0/28"));
        ASSERT_TRUE(waitForEnd(2000)) << "the sweep stayed in the scanning state";
        // The allocator clears the flag when it fails a request, so a flag still set means the
        // finish never allocated and the case tested nothing. The reset below keeps a leftover
        // from hitting a later case.
        EXPECT_FALSE(failNextAllocationOnThisThread) << "nothing allocated after the sweep failed";
        failNextAllocationOnThisThread = false;
        // The status follows the token and not the exception: a sweep that threw without being
        // cancelled still ends as "Complete".
        EXPECT_EQ(sweep->scanStatus(), c.cancelled ? QStringLiteral("Cancelled — partial results")
                                                   : QStringLiteral("Complete"));
        if (c.finishingRunsOutOfMemory)
            EXPECT_EQ(sweep->rowCount(), 2) << "the rows are kept, unsorted";
        else
            EXPECT_EQ(tableAddresses(), (QStringList{"10.1.2.9", "10.1.2.10"}));
        // The view heard of the change.
        EXPECT_TRUE(app.enabled("scanButton"));
        EXPECT_FALSE(app.visible("cancelButton"));
    }
}

TEST_F(SweepPanel, CancellingWithAndWithoutRows) {
    // With rows: some probes answer before the cancel.
    host->delayMs = 20;
    scan(QStringLiteral("10.1.2.0/24"));
    // The row count includes silent addresses, which is why 16 rows can be present while the panel
    // reports no responding devices. At 20 ms a probe and 16 at a time, most of the 254 are still
    // waiting when the cancel is clicked.
    ASSERT_TRUE(test::waitUntil([&] { return sweep->rowCount() >= 16; }));
    app.click(app.find<QQuickItem>("cancelButton"));
    EXPECT_TRUE(app.text("statusLine").startsWith(QStringLiteral("Cancelling…")));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(app.text("statusLine"),
              QStringLiteral("Cancelled — partial results  •  10.1.2.0/24  •  Live data"));
    EXPECT_EQ(app.text("emptyStateText"),
              QStringLiteral("No responding devices found in checked addresses. Scan cancelled."));
    EXPECT_LT(sweep->rowCount(), 254);

    // Without rows: nothing answers until the host is told to cancel.
    host->script = [](const QString&) { return std::nullopt; };
    host->delayMs = 0;
    scan(QStringLiteral("10.1.3.0/24"));
    ASSERT_TRUE(test::waitUntil([&] { return host->outstanding == 16; }));
    EXPECT_EQ(app.text("emptyStateText"), QStringLiteral("Waiting for responding devices…"));
    EXPECT_TRUE(app.visible("progressBar"));
    app.click(app.find<QQuickItem>("cancelButton"));
    ASSERT_TRUE(waitForEnd(2000)) << "the cancel reaches the host at once, not after the deadline";
    EXPECT_EQ(sweep->rowCount(), 0);
    // With no rows kept, the line on screen goes back to "Ready", while the state underneath still
    // records the cancel.
    EXPECT_EQ(app.text("statusLine"), QStringLiteral("Ready  •  10.1.3.0/24  •  Live data"));
    EXPECT_EQ(sweep->scanStatus(), QStringLiteral("Cancelled — partial results"));
}

TEST_F(SweepPanel, AHostsFileThatBlocksHoldsTheSweepOnlyForAWhileAndCancelEndsIt) {
    // Fails while the names read has no limit (the sweep waits for the stalled
    // file) or ignores the token (Cancel leaves the sweep waiting).
    test::StalledFolder stalled;
    if (!stalled.available())
        GTEST_SKIP() << stalled.error().toStdString();
    sweep->setHostsPath(stalled.path() + QStringLiteral("/hosts"));
    host->script = [](const QString&) { return FakeIcmpHost::reply("ICMP reply", 1.0); };

    scan(QStringLiteral("10.1.2.4/30"));
    ASSERT_TRUE(test::waitUntil([&] { return stalled.holding(); })) << "the read reached the file";
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(test::waitUntil([&] { return !host->calls.empty(); }, 10000))
        << "the sweep never went on without its names";
    EXPECT_GT(clock.elapsed(), 1000) << "the names had their time";
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(app.text("countsLine"),
              QStringLiteral("Checked 2 / 2 · Responded 2 · No ICMP response 0 · Errors 0"));
    for (const ScanRow& row : sweep->rows()) {
        EXPECT_EQ(row.name(), QStringLiteral("Unavailable"));
        EXPECT_EQ(row.nameSource(), QStringLiteral("Unavailable — no external lookup"));
    }

    // A second sweep waits on the same stalled file; Cancel ends the wait.
    const std::size_t sent = host->calls.size();
    app.click(app.find<QQuickItem>("scanButton"));
    ASSERT_TRUE(sweep->scanning());
    test::waitUntil([] { return false; }, 200); // the read is under way
    app.click(app.find<QQuickItem>("cancelButton"));
    ASSERT_TRUE(waitForEnd(1000)) << "Cancel ended the names read";
    EXPECT_EQ(sweep->scanStatus(), QStringLiteral("Cancelled — partial results"));
    EXPECT_EQ(sweep->rowCount(), 0);
    EXPECT_EQ(host->calls.size(), sent) << "nothing was probed after the cancel";
    stalled.release();
    EXPECT_FALSE(stalled.releasedByWatchdog());
}

TEST_F(SweepPanel, AFifoAtTheHostsPathDoesNotHoldTheSweep) {
    // A pipe nobody writes: a blocking open of it would wait for a writer for ever.
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("hosts-fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    sweep->setHostsPath(QFile::decodeName(fifo));
    host->script = [](const QString&) { return FakeIcmpHost::reply("ICMP reply", 1.0); };
    scan(QStringLiteral("10.1.2.4/30"));
    // A recorded call proves the sweep got past reading the hosts path and began probing.
    const bool started = test::waitUntil([&] { return !host->calls.empty(); });
    // A nonblocking open for writing succeeds only if a reader has the pipe open, and otherwise
    // fails at once instead of hanging the test too. Opening releases the reader, and closing
    // gives it end of file. If the open fails, close(-1) just returns an error.
    if (!started) // free the stuck read so the failure is reported instead of hanging
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(started) << "the sweep waited on the hosts path";
    ASSERT_TRUE(waitForEnd());
    // A /30 has two hosts, here .5 and .6, and the script answers for both.
    EXPECT_EQ(app.text("countsLine"),
              QStringLiteral("Checked 2 / 2 · Responded 2 · No ICMP response 0 · Errors 0"));
}

// Fails while a click leaves the current row where it was, and while
// Ctrl+C copies nothing or more or less than the row's three fields.
TEST_F(SweepPanel, AClickedRowBecomesCurrentAndCtrlCCopiesItAsOneLine) {
    sweepEveryAddressAnswering();
    table->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&app.window, Qt::Key_Home);
    ASSERT_EQ(currentRow(), 0);
    struct Case {
        int row;
        const char* line;
    };
    const Case cases[] = {
        {6, "10.1.2.7\tprinter\tICMP reply"},
        {2, "10.1.2.3\tUnavailable\tICMP reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QGuiApplication::clipboard()->clear();
        QQuickItem* status = tableRow(c.row)->childItems().constLast();
        app.click(status);
        EXPECT_EQ(currentRow(), c.row) << "the clicked row did not become the current row";
        EXPECT_TRUE(table->hasActiveFocus());
        QTest::keyClick(&app.window, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.line));
    }
}

// Fails while the row the keyboard or the pointer left keeps its tooltips
// drawn after the table scrolls or the focus moves on, and while a tooltip
// once closed never opens again.
TEST_F(SweepPanel, ARowsTooltipsCloseWhenTheRowScrollsOrTheFocusMoves) {
    sweepEveryAddressAnswering();

    // The keyboard's row, then the table scrolled under it by the wheel.
    table->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&app.window, Qt::Key_Home);
    ASSERT_EQ(currentRow(), 0);
    ASSERT_TRUE(test::waitUntil(
        [&] { return tipShown(0, "deviceName", "nameTip") && tipShown(0, "macCell", "macTip"); }));
    table->setProperty("contentY", 3 * 44);
    EXPECT_TRUE(tipCloses(0, "deviceName", "nameTip")) << "stale after the table scrolled";
    EXPECT_TRUE(tipCloses(0, "macCell", "macTip")) << "stale after the table scrolled";
    // The keyboard moving on shows the row it comes to.
    QTest::keyClick(&app.window, Qt::Key_Down);
    ASSERT_EQ(currentRow(), 1);
    EXPECT_TRUE(tipShown(1, "deviceName", "nameTip") && tipShown(1, "macCell", "macTip"));
    EXPECT_TRUE(tipCloses(0, "deviceName", "nameTip"));

    // The pointer's cell, then the table scrolled under the resting pointer.
    app.find<QQuickItem>("scanButton")->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem* name = cell(5, "deviceName");
    ASSERT_NE(name, nullptr);
    pointAt(name);
    ASSERT_TRUE(test::waitUntil([&] { return tipShown(5, "deviceName", "nameTip"); }));
    EXPECT_FALSE(tipShown(5, "macCell", "macTip")) << "only the pointer's cell shows its tooltip";
    table->setProperty("contentY", 2 * 44);
    for (int row = 2; row < 14; ++row)
        EXPECT_TRUE(tipCloses(row, "deviceName", "nameTip")) << "row " << row << " after a scroll";

    // The pointer moving again opens it; the focus moving closes it.
    pointAt(cell(6, "macCell"));
    ASSERT_TRUE(test::waitUntil([&] { return tipShown(6, "macCell", "macTip"); }));
    QTest::keyClick(&app.window, Qt::Key_Tab);
    EXPECT_TRUE(tipCloses(6, "macCell", "macTip")) << "stale after the focus moved";
}

// Fails while the table that a page scroll brings under a resting pointer
// opens the tooltips of the cell that comes under it, as if the pointer had
// moved there; while the focus the page hands on to the table after that
// scroll opens the keyboard's tooltips of its current row; and while a row's
// tooltips stay drawn after the page scrolls.
TEST_F(SweepPanel, APageScrollOpensNoTooltipsAndClosesTheOpenOnes) {
    // A laptop's window, on which the page scrolls.
    app.window.resize(1280, 720);
    sweepEveryAddressAnswering();
    auto* page = app.find<QQuickItem>("pageScroller");
    ASSERT_NE(page, nullptr);
    const qreal bottom = page->property("contentHeight").toReal() - page->height();
    ASSERT_GT(bottom, 0) << "the page does not scroll";
    const auto anyTipShown = [&](int row) {
        return tipShown(row, "deviceName", "nameTip") || tipShown(row, "macCell", "macTip");
    };
    // The keyboard's focus above the table, a current row in it, the page at
    // its top and the pointer resting mid-window, off the table.
    app.find<QQuickItem>("scanButton")->forceActiveFocus(Qt::TabFocusReason);
    table->setProperty("currentIndex", 0);
    page->setProperty("contentY", 0);
    const QPoint rest(app.window.width() / 2, app.window.height() / 2);
    QTest::mouseMove(&app.window, rest);
    QTest::qWait(100);

    // The wheel takes the page to its end in steps; the table passes under
    // the pointer and the focus follows the view into it.
    const auto anyRowsTipShown = [&] {
        for (int row = 0; row < 30; ++row)
            if (anyTipShown(row))
                return true;
        return false;
    };
    for (qreal y = 0; y < bottom; y += 40) {
        page->setProperty("contentY", std::min(y + 40, bottom));
        QTest::qWait(20);
        EXPECT_FALSE(anyRowsTipShown()) << "a tooltip opened under the resting pointer at " << y;
    }
    ASSERT_TRUE(test::waitUntil([&] { return table->hasActiveFocus(); }))
        << "the focus did not follow the view into the table";
    ASSERT_EQ(currentRow(), 0);
    // Long enough for a tooltip that had opened to finish closing.
    QTest::qWait(800);
    int rowUnder = -1;
    for (int row = 0; row < 30; ++row) {
        QQuickItem* item = tableRow(row);
        if (item && item->contains(item->mapFromScene(rest)))
            rowUnder = row;
        EXPECT_FALSE(anyTipShown(row)) << "row " << row << " opened tooltips on its own";
    }
    ASSERT_GE(rowUnder, 0) << "the table did not pass under the pointer";

    // The pointer moving onto a cell still opens its tooltip, and the
    // keyboard moving to a row its row's; a page scroll closes them.
    pointAt(cell(rowUnder, "deviceName"));
    EXPECT_TRUE(test::waitUntil([&] { return tipShown(rowUnder, "deviceName", "nameTip"); }));
    QTest::keyClick(&app.window, Qt::Key_Down);
    ASSERT_EQ(currentRow(), 1);
    ASSERT_TRUE(test::waitUntil(
        [&] { return tipShown(1, "deviceName", "nameTip") && tipShown(1, "macCell", "macTip"); }));
    page->setProperty("contentY", bottom - 48);
    EXPECT_TRUE(tipCloses(1, "deviceName", "nameTip")) << "stale after the page scrolled";
    EXPECT_TRUE(tipCloses(1, "macCell", "macTip")) << "stale after the page scrolled";
    EXPECT_TRUE(tipCloses(rowUnder, "deviceName", "nameTip")) << "stale after the page scrolled";
}

// Fails while a name cut short by the column can be read only in part.
TEST_F(SweepPanel, ANameCutShortIsReadWholeInItsTooltip) {
    const QString longName =
        QStringLiteral("storage-array-in-the-basement-rack-number-two.office.example");
    QFile hosts(folder.filePath(QStringLiteral("hosts")));
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hosts.write("10.1.2.1 nas\n10.1.2.2 " + longName.toLatin1() + "\n");
    hosts.close();
    host->script = [](const QString&) { return FakeIcmpHost::reply("ICMP reply", 1.0); };
    scan(QStringLiteral("10.1.2.0/30"));
    ASSERT_TRUE(waitForEnd());
    table = app.find<QQuickItem>("resultsRows");
    ASSERT_NE(table, nullptr);
    const QString source = QStringLiteral("Local hosts file (configured alias; may be stale)");
    struct Case {
        int row;
        QString name;
        bool cut;
        QString tip;
    };
    const Case cases[] = {
        {0, QStringLiteral("nas"), false, source},
        {1, longName, true, longName + QLatin1Char('\n') + source},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QQuickItem* name = cell(c.row, "deviceName");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->property("text").toString(), c.name);
        EXPECT_EQ(name->property("truncated").toBool(), c.cut);
        auto* tip = name->findChild<QObject*>(QStringLiteral("nameTip"));
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->property("text").toString(), c.tip);
    }
}

// Fails while Return or a double-click on a row leaves Ping a Host as it
// was, or leaves the focus in the table.
TEST_F(SweepPanel, ReturnOrADoubleClickOnARowHandsItsAddressToPingAHost) {
    sweepEveryAddressAnswering();
    auto* pingPanel = app.find<QQuickItem>("hostPingPanel");
    ASSERT_NE(pingPanel, nullptr);
    ASSERT_FALSE(pingPanel->property("expanded").toBool());
    struct Case {
        const char* how;
        int row;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"Return", 4,
         [&] {
             table->forceActiveFocus(Qt::TabFocusReason);
             for (int i = currentRow(); i < 4; ++i)
                 QTest::keyClick(&app.window, Qt::Key_Down);
             QTest::keyClick(&app.window, Qt::Key_Return);
         }},
        {"a double-click", 8,
         [&] {
             QQuickItem* status = tableRow(8)->childItems().constLast();
             const QPoint at =
                 status->mapToScene(QPointF(status->width() / 2, status->height() / 2)).toPoint();
             QTest::mouseDClick(&app.window, Qt::LeftButton, {}, at);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const QString ip = QStringLiteral("10.1.2.%1").arg(c.row + 1);
        c.act();
        auto* start = app.find<QQuickItem>("startPingButton");
        ASSERT_NE(start, nullptr);
        EXPECT_TRUE(test::waitUntil([&] { return app.window.activeFocusItem() == start; }))
            << "Start ping did not take the focus";
        EXPECT_TRUE(pingPanel->property("expanded").toBool());
        EXPECT_EQ(app.find("hostField")->property("text").toString(), ip);
        EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Address resolved; choose Start ping"));
        EXPECT_EQ(app.text("selectedLine"), QStringLiteral("Selected IP: ") + ip);
        EXPECT_TRUE(start->isEnabled());
    }
}

} // namespace
