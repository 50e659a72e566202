/*
 * Exercises the panel that resolves a typed host and pings the chosen address, from the controls
 * in the window through to the calls that reach a fake ICMP host. The fixture starts the
 * application and swaps in its own lookup, hosts file and host, so a test sets an answer, calls
 * resolve(), waits for the state to settle, picks an address if there are several, scripts the
 * echoes and starts the run. Checks read the panel's state object as well as the texts on screen.
 * The order matters: editing the host clears what was resolved, and a second scripted run needs
 * its echo counter set back to 0.
 */
#include "app_harness.h"
#include "core/icmp_channel.h"
#include "core/icmp_permission_hint.h"
#include "fake_icmp_host.h"
#include "hostping/host_ping_panel.h"

#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace vx;
using namespace std::chrono_literals;
using test::AppHarness;
using test::FakeIcmpHost;

namespace {

// The status shared by a lookup or run that was stopped, one ended by leaving the foreground, and
// one that failed.
const QString kStopped = QStringLiteral("Stopped — partial results");

class HostPingPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        app.start();
        // Tall enough to give the opened panel room, so that clicks on its controls need no
        // scrolling first.
        app.window.resize(1180, 2400);
        auto* panel = app.find("hostPingPanel");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use state
        // and the opened panel without checking them again.
        ASSERT_NE(panel, nullptr);
        state = panel->property("panelState").value<HostPingPanelState*>();
        ASSERT_NE(state, nullptr);
        // The lambda only forwards; it is not a coroutine itself. The fixture goes to lookup() as
        // a parameter, which a coroutine keeps in its own frame, whereas a capture would live in
        // the lambda object and might be gone after a suspension.
        state->setLookup([this](QString host) -> QCoro::Task<QStringList> {
            return lookup(this, std::move(host));
        });
        // No names from this machine's hosts file: every name goes to the lookup above.
        ASSERT_TRUE(folder.isValid());
        // No such file exists in the new folder until a test writes one, so by default the hosts
        // file gives no names.
        state->setHostsPath(folder.filePath(QStringLiteral("hosts")));
        // Built here and not as a plain member because it needs the view's messenger, which is
        // available after start().
        host.emplace(&app.view->messenger(), QString(icmp_channel::name));
        app.click(panel->findChild<QQuickItem*>(QStringLiteral("panelHeader")));
        ASSERT_TRUE(panel->property("expanded").toBool());
    }

    // Answers on a later turn of the event loop, like the OS resolver.
    static QCoro::Task<QStringList> lookup(HostPingPanel* self, QString host) {
        self->asked << host;
        // Copied before the wait, so a test that changes the answer meanwhile does not alter a
        // lookup already under way. After the wait only this copy is used, not the fixture.
        const QStringList answer = self->answer;
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(self->lookupMs);
        // Suspends until the timer fires, which lets tests see the panel while it is still
        // resolving.
        co_await wait;
        co_return answer;
    }

    // The ASSERT returns from this helper alone: the calling test is marked as failed but goes on
    // with its next line.
    void click(const char* name) {
        auto* item = app.find<QQuickItem>(name);
        ASSERT_NE(item, nullptr) << name;
        app.click(item);
    }
    // Returns while the resolution may still be under way, so callers wait on resolving(), idle()
    // or canStart() next. The check in the middle makes sure the typed text has reached the state
    // before the button is clicked.
    void resolve(const QString& typed) {
        test::typeInto(app.window, app.find<QQuickItem>("hostField"), typed);
        ASSERT_EQ(state->hostText(), typed);
        click("resolveButton");
    }
    // Emits the box's signal directly, without opening the list. This does not set the box's own
    // index; a test that needs what a real pick does sets currentIndex itself first.
    void pick(const char* box, int index) {
        QObject* combo = app.find(box);
        ASSERT_NE(combo, nullptr) << box;
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index));
    }
    // A Repeater puts its items beside itself under the same parent, so the lines are found among
    // the parent's children. Children without a replyDetail, such as the repeater itself, are
    // passed over.
    QStringList replyDetails() const {
        QStringList details;
        auto* repeater = app.find<QQuickItem>("replyLines");
        for (QQuickItem* line : repeater->parentItem()->childItems())
            if (auto* detail = line->findChild<QObject*>(QStringLiteral("replyDetail")))
                details << detail->property("text").toString();
        return details;
    }
    // Scripts the host: echo i (from 0) answers with the i-th reply; past
    // the script, or where the entry is nothing, the echo is held until cancelled.
    void script(const std::vector<std::optional<MethodResult>>& replies) {
        // The counter belongs to the fixture and script() does not reset it. After a run of six
        // echoes, a new script would be read from entry 6, past its end, and the first echo would
        // be held; set probes to 0 before a second scripted run.
        host->script = [this, replies](const QString&) {
            const std::size_t echo = probes++;
            return echo < replies.size() ? replies[echo] : std::nullopt;
        };
    }

    // Members are destroyed in reverse order: the fake host goes before the application whose
    // messenger it uses, and the folder goes after both.
    QTemporaryDir folder;
    AppHarness app;
    HostPingPanelState* state = nullptr;
    std::optional<FakeIcmpHost> host;
    QStringList asked;
    QStringList answer;
    int lookupMs = 10;
    std::size_t probes = 0;
};

MethodResult replyIn(double ms) {
    return FakeIcmpHost::reply(QStringLiteral("ICMP reply"), ms);
}

TEST_F(HostPingPanel, AnAddressRunsToTheSummaryAndAnEditClearsIt) {
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Ready"));
    EXPECT_FALSE(app.enabled("startPingButton"));
    EXPECT_FALSE(app.visible("stopPingButton"));
    EXPECT_FALSE(app.visible("resolvedBox"));

    resolve(QStringLiteral("192.168.1.20"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->resolving(); }));
    EXPECT_TRUE(asked.isEmpty()) << "an address is not looked up";
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Address resolved; choose Start ping"));
    // A single address is selected without a pick, so Start is enabled at once.
    EXPECT_EQ(app.text("selectedLine"), QStringLiteral("Selected IP: 192.168.1.20"));
    EXPECT_TRUE(app.enabled("startPingButton"));

    // No echo count is picked, and the run sends four. One silence in four gives 25.0% loss; the
    // times average (1.2 + 1.7 + 3.1) / 3 = 2.00 ms, as the silent echo has no time to count.
    script({replyIn(1.2), replyIn(1.7), FakeIcmpHost::reply(QStringLiteral("No ICMP response")),
            replyIn(3.1)});
    click("startPingButton");
    // Read without waiting: the click itself must put the panel into its running state, before any
    // echo is answered.
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Pinging selected IPv4 address"));
    EXPECT_FALSE(app.visible("pingOutcome")) << "nothing to speak while the run goes on";
    EXPECT_TRUE(app.visible("stopPingButton"));
    EXPECT_FALSE(app.enabled("hostField"));
    EXPECT_FALSE(app.enabled("echoCountBox"));
    EXPECT_FALSE(app.enabled("resolveButton"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }));
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Complete"));
    EXPECT_FALSE(app.visible("stopPingButton"));
    EXPECT_EQ(host->calls.size(), 4u);
    EXPECT_EQ(host->maxOutstanding, 1) << "one echo at a time";
    for (const auto& call : host->calls)
        EXPECT_EQ(call.ip, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(app.text("completedLine"),
              QStringLiteral("Completed 4 / 4 · Replies 3 · No response 1 · Errors 0"));
    EXPECT_EQ(app.text("lossLine"),
              QStringLiteral("Packet loss: 25.0% (replies + no-response outcomes only; errors "
                             "and cancellation excluded)"));
    EXPECT_EQ(app.text("rttLine"),
              QStringLiteral("ICMP RTT min / avg / max: 1.20 ms / 2.00 ms / 3.10 ms"));
    EXPECT_TRUE(app.visible("pingOutcome"));
    // One text joined from the status and the three summary lines, shown once the run has ended.
    EXPECT_EQ(
        app.text("pingOutcome"),
        QStringLiteral(
            "Complete. Completed 4 / 4 · Replies 3 · No response 1 · Errors 0. Packet loss: 25.0% "
            "(replies + no-response outcomes only; errors and cancellation excluded). ICMP RTT min "
            "/ "
            "avg / max: 1.20 ms / 2.00 ms / 3.10 ms"));
    EXPECT_FALSE(app.visible("pingPermissionHint"));
    EXPECT_FALSE(app.visible("pingErrorLine")) << "no echo failed";
    EXPECT_TRUE(app.visible("replyLegend"));
    // The third echo had no response, so four echoes leave three lines.
    EXPECT_EQ(replyDetails(), (QStringList{"ICMP reply · RTT 1.20 ms", "ICMP reply · RTT 1.70 ms",
                                           "ICMP reply · RTT 3.10 ms"}));
    app.screenshot(QStringLiteral("host-ping.png"));

    // One character shorter than before and still a valid address, yet the old results and
    // selection must go: Start stays disabled until the new text has been resolved.
    test::typeInto(app.window, app.find<QQuickItem>("hostField"), QStringLiteral("192.168.1.2"));
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Ready"));
    EXPECT_FALSE(app.visible("pingResults"));
    EXPECT_FALSE(app.visible("selectedLine"));
    EXPECT_FALSE(app.enabled("startPingButton"));
    EXPECT_TRUE(state->resolved().isEmpty());
}

TEST_F(HostPingPanel, TheResolvedListFollowsTheSelectionAfterAPickAndANewResolution) {
    auto* box = app.find("resolvedBox");
    answer = {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.10")};
    resolve(QStringLiteral("printer.example.com"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->resolving(); }));
    // A pick in the open list sets the box's index itself, then reports it.
    box->setProperty("currentIndex", 1);
    QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 1));
    ASSERT_EQ(state->selectedIp(), QStringLiteral("10.0.0.2"));

    answer = {QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.9")};
    resolve(QStringLiteral("scanner.example.com"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->resolving(); }));
    EXPECT_EQ(box->property("currentIndex").toInt(), -1) << "nothing is selected in the new list";
    EXPECT_EQ(state->selectedIndex(), -1);
    // This time the box's index is not set beforehand, so it can reach 2 only by following the
    // state's selection.
    QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 2));
    EXPECT_EQ(box->property("currentIndex").toInt(),
              state->resolved().indexOf(state->selectedIp()));
    EXPECT_EQ(state->selectedIndex(), 2);
}

TEST_F(HostPingPanel, TwoAddressesWaitForAPickAndFailuresShowOneText) {
    answer = {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.10")};
    resolve(QStringLiteral("Printer.Example.com"));
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Resolving"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->resolving(); }));
    // The typed name reaches the lookup in lower case and with a closing dot, which marks it as
    // fully qualified so that a resolver adds no search domain.
    EXPECT_EQ(asked, QStringList{"printer.example.com."});
    EXPECT_TRUE(app.visible("resolvedBox"));
    EXPECT_EQ(app.find("resolvedBox")->property("count").toInt(), 2);
    // Sorted as text and not by number: at the last part "10" comes before "2". The pick of index
    // 1 below therefore means 10.0.0.2.
    EXPECT_EQ(state->resolved(), (QStringList{"10.0.0.10", "10.0.0.2"}));
    EXPECT_FALSE(app.visible("selectedLine"));
    EXPECT_FALSE(app.enabled("startPingButton"));

    // Both lists open on a dark background of their own, so their light
    // entries can be read and nothing of the page shows through.
    for (const char* box : {"resolvedBox", "echoCountBox"}) {
        const QColor behind = test::openedListBackground(app.window, app.find<QQuickItem>(box));
        ASSERT_TRUE(behind.isValid()) << box;
        // Darkness alone is not enough: a transparent list would show the dark page and pass, so
        // the next check rules out the page's own colour.
        EXPECT_LT(behind.lightnessF(), 0.3) << box << " " << behind.name().toStdString();
        EXPECT_NE(behind, QColor(0x0B, 0x15, 0x28)) << box << ": the page shows through the list";
    }

    pick("resolvedBox", 1);
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Address selected"));
    EXPECT_EQ(app.text("selectedLine"), QStringLiteral("Selected IP: 10.0.0.2"));
    EXPECT_TRUE(app.enabled("startPingButton"));

    // The entry at index n stands for n + 1 echoes, so index 1 sends two, as many as the script
    // answers.
    pick("echoCountBox", 1);
    const QString denied = QStringLiteral("ICMP socket permission denied");
    script({FakeIcmpHost::reply(denied), FakeIcmpHost::reply(denied)});
    click("startPingButton");
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }));
    EXPECT_EQ(app.text("completedLine"),
              QStringLiteral("Completed 2 / 2 · Replies 0 · No response 0 · Errors 2"));
    // Loss is worked out over replies and silences. Two errors leave none of either, so there is
    // nothing to divide by and the text says Unavailable rather than 0% or 100%.
    EXPECT_EQ(app.text("lossLine"),
              QStringLiteral("Packet loss: Unavailable (replies + no-response outcomes only; "
                             "errors and cancellation excluded)"));
    EXPECT_EQ(app.text("rttLine"),
              QStringLiteral("ICMP RTT min / avg / max: Unavailable / Unavailable / Unavailable"));
    // The socket refused by the system's ICMP setting names that setting.
    EXPECT_TRUE(app.visible("pingPermissionHint"));
    EXPECT_EQ(app.text("pingPermissionHint"), icmpPermissionHint());
    // Both echoes failed in the same way, and the text is named once.
    EXPECT_EQ(app.text("pingErrorLine"),
              QStringLiteral("Some echoes failed: ICMP socket permission denied."));
    EXPECT_FALSE(app.visible("replyLegend"));
    EXPECT_TRUE(replyDetails().isEmpty());

    // A name without a dot: the message under the field, nothing else changes.
    resolve(QStringLiteral("printer"));
    // Once the hosts file, which does not give it, has been read.
    ASSERT_TRUE(test::waitUntil([&] { return state->idle(); }));
    EXPECT_EQ(app.text("hostError"),
              QStringLiteral("Use a valid fully qualified hostname, without a URL, port or path."));
    // Typing the new name has already cleared the finished run, so the refusal leaves Ready and
    // not Complete.
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Ready"));
    // The one name counted is the earlier printer.example.com; the refused one did not reach the
    // lookup.
    EXPECT_EQ(asked.size(), 1);

    // The lookup succeeds but gives IPv6 alone. With no IPv4 address left, the panel treats this
    // as a failed resolution.
    answer = {QStringLiteral("2001:db8::1")};
    resolve(QStringLiteral("v6only.example.com"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->resolving(); }));
    EXPECT_EQ(app.text("hostError"),
              QStringLiteral("Resolution failed, timed out, or returned no supported IPv4 "
                             "address. IPv6 is unsupported. Try again or enter an IPv4 address."));
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Resolution unavailable"));
    EXPECT_FALSE(app.visible("resolvedBox"));
}

// A one-label name the sweep can show from the hosts file, localhost among
// them, is resolved from the file with no lookup; one the file does not give
// is refused as before, the status left as it was.
TEST_F(HostPingPanel, ANameFromTheHostsFileIsAcceptedWhateverItsLabels) {
    QFile hosts(folder.filePath(QStringLiteral("hosts")));
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
    hosts.write("127.0.0.1 localhost\n10.0.0.9 nas\n10.0.0.3 NAS # two addresses\n"
                "10.0.0.4 box.lan\n");
    // Flushes the text to disk before the first resolve reads the file.
    hosts.close();
    // An address that is not in the file, so a name that went to the lookup by mistake would show
    // a wrong result.
    answer = {QStringLiteral("192.0.2.1")};
    const struct {
        const char* typed;
        QStringList resolved;
    } cases[] = {
        {"localhost", {"127.0.0.1"}},
        {"LOCALHOST.", {"127.0.0.1"}},
        {"nas", {"10.0.0.3", "10.0.0.9"}},
        // Fully qualified and in the file: from the file too, as the C
        // library reads files first.
        {"Box.Lan", {"10.0.0.4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The cases vary in letter case and in a closing dot; neither may keep a name from
        // matching its line in the file.
        resolve(QString::fromLatin1(c.typed));
        ASSERT_TRUE(test::waitUntil([&] { return state->idle(); }));
        EXPECT_EQ(app.text("hostError"), QString());
        EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Address resolved; choose Start ping"));
        EXPECT_EQ(state->resolved(), c.resolved);
    }
    EXPECT_TRUE(asked.isEmpty()) << "no name from the file is looked up";
    // Left by the last case, whose name has a single address and so selects it.
    EXPECT_EQ(app.text("selectedLine"), QStringLiteral("Selected IP: 10.0.0.4"));

    script({replyIn(0.4)});
    // Index 0 sends one echo, which the script answers; a second one would be held and the run
    // would not end.
    pick("echoCountBox", 0);
    resolve(QStringLiteral("localhost"));
    ASSERT_TRUE(test::waitUntil([&] { return state->canStart(); }));
    click("startPingButton");
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }));
    EXPECT_EQ(app.text("completedLine"),
              QStringLiteral("Completed 1 / 1 · Replies 1 · No response 0 · Errors 0"));
    ASSERT_EQ(host->calls.size(), 1u);
    // The host is given the address from the file, not the name.
    EXPECT_EQ(host->calls.front().ip, QStringLiteral("127.0.0.1"));

    test::typeInto(app.window, app.find<QQuickItem>("hostField"), QStringLiteral("printer"));
    // Taken after typing, because the edit itself resets the status. What is compared is the
    // status before and after the refusal alone.
    const QString status = app.text("pingStatus");
    click("resolveButton");
    // A refusal leaves the status as it was, so the error text is what shows that the hosts file
    // has been read.
    ASSERT_TRUE(test::waitUntil([&] { return !app.text("hostError").isEmpty(); }));
    EXPECT_EQ(app.text("hostError"),
              QStringLiteral("Use a valid fully qualified hostname, without a URL, port or path."));
    EXPECT_EQ(app.text("pingStatus"), status);
    // The row of the localhost run went with the edit of the field.
    EXPECT_EQ(state->rowCount(), 0);
    EXPECT_TRUE(asked.isEmpty());
}

// The errors of a run are named under the summary, each once in the order
// they came, and spoken with the outcome; silences and replies are not.
TEST_F(HostPingPanel, ARunWithErrorsSaysWhichFailed) {
    resolve(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(test::waitUntil([&] { return state->canStart(); }));
    pick("echoCountBox", 5);
    const auto status = [](const char* text) {
        return FakeIcmpHost::reply(QString::fromLatin1(text));
    };
    // Two failures of each kind, one reply and one silence: four errors, but two names in the
    // order they first came.
    script({status("Network unreachable"), replyIn(0.5), status("Probe busy"),
            status("No ICMP response"), status("Network unreachable"), status("Probe busy")});
    click("startPingButton");
    // Six echoes go out one after another, so the run gets a longer limit than the default wait.
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }, 10000));
    EXPECT_EQ(app.text("completedLine"),
              QStringLiteral("Completed 6 / 6 · Replies 1 · No response 1 · Errors 4"));
    const QString failed = QStringLiteral("Some echoes failed: Network unreachable; Probe busy.");
    EXPECT_TRUE(app.visible("pingErrorLine"));
    EXPECT_EQ(app.text("pingErrorLine"), failed);
    // A single reply gives the same 0.50 ms as minimum, average and maximum, and the failure text
    // follows it as a last sentence.
    EXPECT_TRUE(app.text("pingOutcome")
                    .endsWith(QStringLiteral(". ICMP RTT min / avg / max: 0.50 ms / 0.50 ms / "
                                             "0.50 ms. ") +
                              failed))
        << app.text("pingOutcome").toStdString();

    // The first run used entries 0 to 5, so without this the new script would count as used up.
    // The address stays selected after a run, which is why Start works again without a new
    // resolve.
    probes = 0;
    pick("echoCountBox", 1);
    script({replyIn(0.5), status("No ICMP response")});
    click("startPingButton");
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }));
    EXPECT_FALSE(app.visible("pingErrorLine"));
    // With a reply and a silence but no error, the outcome must end at the times, with no sentence
    // about failures.
    EXPECT_TRUE(app.text("pingOutcome").endsWith(QStringLiteral("0.50 ms / 0.50 ms / 0.50 ms")))
        << app.text("pingOutcome").toStdString();
}

TEST_F(HostPingPanel, StopWhileResolvingWaitsForTheLookupAndIgnoresIt) {
    struct Case {
        const char* what;
        std::optional<LifecycleState> leaving; // nothing: the Stop button
    };
    const Case cases[] = {{"Stop", std::nullopt},
                          {"hidden", LifecycleState::Hidden},
                          {"paused", LifecycleState::Paused},
                          {"detached", LifecycleState::Detached}};
    answer = {QStringLiteral("10.0.0.7")};
    // Long enough for the lookup to be still out while the checks after the stop are made.
    lookupMs = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the leaving state reported in the pass before, so each pass starts in the
        // foreground.
        app.view->lifecycle().report(LifecycleState::Resumed);
        resolve(QStringLiteral("slow.example.com"));
        ASSERT_TRUE(state->resolving());
        EXPECT_FALSE(app.enabled("resolveButton"));
        EXPECT_FALSE(app.enabled("hostField"));
        if (c.leaving)
            app.view->lifecycle().report(*c.leaving);
        else
            click("stopPingButton");
        // The status changes at once, though resolving() stays true until the lookup has answered.
        // That is why the controls below stay disabled and Stop stays visible for now.
        EXPECT_EQ(app.text("pingStatus"), kStopped);
        EXPECT_TRUE(app.visible("stopPingButton")) << "a lookup already sent cannot be recalled";
        EXPECT_FALSE(app.enabled("resolveButton"));
        ASSERT_TRUE(test::waitUntil([&] { return !state->resolving(); }));
        EXPECT_EQ(app.text("pingStatus"), kStopped);
        EXPECT_TRUE(state->resolved().isEmpty()) << "the late result is ignored";
        EXPECT_FALSE(app.visible("selectedLine"));
        // The controls come back when the lookup has ended, not when Stop was pressed.
        EXPECT_TRUE(app.enabled("resolveButton"));
        EXPECT_FALSE(app.visible("stopPingButton"));
    }
}

TEST_F(HostPingPanel, LeavingTheForegroundWithNothingUnderWayChangesNothing) {
    const LifecycleState leaving[] = {LifecycleState::Inactive, LifecycleState::Hidden,
                                      LifecycleState::Paused, LifecycleState::Detached};
    // Reports every leaving state, then checks that what the panel shows is
    // as it was; the window comes back before the next step.
    const auto leaveAndReturn = [&](const char* what) {
        SCOPED_TRACE(what);
        const QString status = app.text("pingStatus");
        const QString completed = app.text("completedLine");
        const QString selected = app.text("selectedLine");
        const auto rows = state->rowCount();
        // All the states are reported in a row with no return between them, so a change made by
        // any one of them would show in the checks below.
        for (const LifecycleState away : leaving)
            app.view->lifecycle().report(away);
        EXPECT_EQ(app.text("pingStatus"), status);
        EXPECT_EQ(app.text("completedLine"), completed);
        EXPECT_EQ(app.text("selectedLine"), selected);
        EXPECT_EQ(state->rowCount(), rows);
        app.view->lifecycle().report(LifecycleState::Resumed);
    };

    ASSERT_EQ(app.text("pingStatus"), QStringLiteral("Ready"));
    leaveAndReturn("Ready");

    // Each step brings the panel into another resting status before leaving, as a cancel sent by
    // mistake could overwrite some of them and not others.
    answer = {QStringLiteral("2001:db8::1")};
    resolve(QStringLiteral("v6only.example.com"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->resolving(); }));
    ASSERT_EQ(app.text("pingStatus"), QStringLiteral("Resolution unavailable"));
    leaveAndReturn("Resolution unavailable");

    // Two addresses, so that the panel rests with a list and no selection first, and with a picked
    // address after that.
    answer = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
    resolve(QStringLiteral("loop.example.com"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->resolving(); }));
    ASSERT_EQ(app.text("pingStatus"), QStringLiteral("Address resolved; choose Start ping"));
    leaveAndReturn("Address resolved");

    pick("resolvedBox", 0);
    ASSERT_EQ(app.text("pingStatus"), QStringLiteral("Address selected"));
    leaveAndReturn("Address selected");

    script({replyIn(0.5), replyIn(0.6), replyIn(0.7), replyIn(0.8)});
    click("startPingButton");
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }));
    ASSERT_EQ(app.text("pingStatus"), QStringLiteral("Complete"));
    ASSERT_EQ(app.text("completedLine"),
              QStringLiteral("Completed 4 / 4 · Replies 4 · No response 0 · Errors 0"));
    leaveAndReturn("Complete");
    EXPECT_TRUE(app.enabled("startPingButton"));
    // The fake records cancel calls here too, so four means the four echoes and no cancel.
    EXPECT_EQ(host->calls.size(), 4u) << "nothing was sent to the host";
}

TEST_F(HostPingPanel, ARunThatFailsStillEndsAndGivesTheControlsBack) {
    struct Case {
        const char* what;
        std::size_t failingEcho; // from 0
    };
    // A failure at once leaves no rows, and one at the third echo leaves the two rows before it.
    const Case cases[] = {{"the first echo", 0}, {"the third echo", 2}};
    resolve(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(test::waitUntil([&] { return state->canStart(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The channel's own client turns every failure into a row; only a
        // client that fails before it hands back its echo escapes the run.
        auto echoes = std::make_shared<std::size_t>(0);
        // The case is copied and the counter is shared, so the client stays valid however long the
        // state keeps it.
        state->setProbeClient(
            [echoes, c](QString ip, const std::shared_ptr<Cancellation>&) -> QCoro::Task<ScanRow> {
                // This lambda has no co_await or co_return, so it is a plain function and throws
                // straight out of the call, before any task exists. The counter is read before it
                // is raised: with 2, the calls that see 0 and 1 go through and the third throws.
                if ((*echoes)++ == c.failingEcho)
                    throw std::runtime_error("the echo could not be sent");
                // The inner lambda is the coroutine. It captures nothing and takes the address as
                // a parameter, so its frame holds all it needs.
                return [](QString address) -> QCoro::Task<ScanRow> {
                    co_return ScanRow(address, ProbeStatus::IcmpReply, {.rttMs = 0.5});
                }(std::move(ip));
            });
        click("startPingButton");
        // Confirms that the run got as far as the failing echo before its end is checked.
        ASSERT_TRUE(test::waitUntil([&] { return *echoes > c.failingEcho; }));
        ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }));
        EXPECT_EQ(app.text("pingStatus"), kStopped) << "a failed run is not complete";
        // Equals the number of echoes answered before the failure. In the second pass it also
        // shows that a new start does not add to old rows.
        EXPECT_EQ(state->rowCount(), static_cast<int>(c.failingEcho));
        EXPECT_TRUE(state->cancellation()->isCancelled());
        EXPECT_FALSE(app.visible("stopPingButton"));
        for (const char* control :
             {"hostField", "resolveButton", "echoCountBox", "startPingButton"})
            EXPECT_TRUE(app.enabled(control)) << control;
    }

    // And the panel pings as before through the channel.
    state->setProbeClient({});
    script({replyIn(0.5), replyIn(0.6), replyIn(0.7), replyIn(0.8)});
    click("startPingButton");
    ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }));
    EXPECT_EQ(app.text("pingStatus"), QStringLiteral("Complete"));
    EXPECT_EQ(app.text("completedLine"),
              QStringLiteral("Completed 4 / 4 · Replies 4 · No response 0 · Errors 0"));
}

TEST_F(HostPingPanel, StopAndLeavingTheForegroundEndARunWithPartialResults) {
    struct Case {
        const char* what;
        std::optional<LifecycleState> leaving; // nothing: the Stop button
    };
    const Case cases[] = {{"Stop", std::nullopt},
                          {"hidden", LifecycleState::Hidden},
                          {"paused", LifecycleState::Paused},
                          {"detached", LifecycleState::Detached}};
    // Resolved once for all passes, as the selected address outlasts a stopped run.
    resolve(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(test::waitUntil([&] { return state->canStart(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.view->lifecycle().report(LifecycleState::Resumed);
        // Both are reset for each pass: the script must start at entry 0, and the number of calls
        // awaited below must count this run alone.
        probes = 0;
        host->calls.clear();
        script({replyIn(0.5), replyIn(0.6)}); // the third echo is held
        click("startPingButton");
        // Three calls mean that two echoes are answered and the third, past the end of the script,
        // is under way when the stop comes.
        ASSERT_TRUE(test::waitUntil([&] { return host->calls.size() == 3; }));
        app.view->lifecycle().report(LifecycleState::Inactive);
        EXPECT_TRUE(state->running()) << "inactive changes nothing";
        if (c.leaving)
            app.view->lifecycle().report(*c.leaving);
        else
            click("stopPingButton");
        EXPECT_EQ(app.text("pingStatus"), kStopped);
        ASSERT_TRUE(test::waitUntil([&] { return !state->running(); }));
        // Checked again once the run has ended, as its end must not turn the status into Complete.
        EXPECT_EQ(app.text("pingStatus"), kStopped);
        // The held echo counts as neither an answer nor an error, so the line says 2 of 4.
        EXPECT_EQ(app.text("completedLine"),
                  QStringLiteral("Completed 2 / 4 · Replies 2 · No response 0 · Errors 0"));
        EXPECT_EQ(host->calls.back().method, QStringLiteral("cancel"))
            << "the host is told to drop the echo";
        // Three echoes and the one cancel; a fourth echo would make five.
        EXPECT_EQ(host->calls.size(), 4u) << "no echo after the stop";
    }
}

} // namespace
