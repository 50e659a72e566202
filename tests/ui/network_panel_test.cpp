/*
 * Checks the network panel of the home screen through its real user interface, with a fake host
 * answering its requests for interface snapshots. A test builds a snapshot from small CBOR maps,
 * puts it in the host's reply, clicks in the panel and then compares the labels, the panel state
 * and the subnet target the page keeps. Clearing the reply makes the host hold requests until
 * answerAll, which lets a test look at the panel in mid-refresh. The reply has to be set before
 * the click that triggers the request, and a wait has to end before results are read, because
 * answers arrive through the event loop. The last test needs no window: it reads the detail rows
 * straight from a panel state.
 */
#include "app_harness.h"
#include "fake_network_host.h"
#include "network/network_panel.h"
#include "reader_updates.h"

#include <QAccessible>
#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <ctime>

using namespace vx;
using test::AppHarness;

namespace {

// Builds one interface as the host reports it: kind Ethernet and up, unless the caller inserts
// other values afterwards. The texts go through fromLatin1, so a name with characters outside
// Latin-1 has to be inserted separately as a QString.
QCborMap iface(const char* id, const char* name, bool isDefault, QCborArray addresses = {}) {
    return QCborMap{{QStringLiteral("id"), QString::fromLatin1(id)},
                    {QStringLiteral("name"), QString::fromLatin1(name)},
                    {QStringLiteral("kind"), QStringLiteral("Ethernet")},
                    {QStringLiteral("up"), true},
                    {QStringLiteral("default"), isDefault},
                    {QStringLiteral("addresses"), addresses}};
}

QCborMap address(const char* ip, int prefix) {
    return QCborMap{{QStringLiteral("ip"), QString::fromLatin1(ip)},
                    {QStringLiteral("prefix"), prefix}};
}

MethodResult reply(const QCborArray& snapshot) {
    return MethodResult::success(snapshot);
}

// Takes the map by value, so the caller's copy stays without the note.
QCborMap withNote(QCborMap map, const char* note) {
    map.insert(QStringLiteral("note"), QString::fromLatin1(note));
    return map;
}

const QCborArray kTwo{
    withNote(iface("eth0", "Office", false, {address("10.20.0.8", 24)}), "Office remark."),
    iface("eth1", "Home", true, {address("192.168.1.37", 24)})};

// Runs a test under a zone far from UTC, so local and UTC times differ.
class LocalZone {
  public:
    // The old value is read in the initializer list, before the body overwrites it. qgetenv gives
    // an empty array both for an unset and for an empty variable, so m_had keeps the two apart for
    // the destructor.
    explicit LocalZone(const char* zone)
        : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // The C library takes over a changed TZ for local time once tzset has run.
        tzset();
    }
    // Puts the zone back even when a failed ASSERT leaves the test early; otherwise later tests in
    // this process would run in the changed zone.
    ~LocalZone() {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

  private:
    QByteArray m_old;
    bool m_had;
};

// The real home screen offscreen, its network channel served by a fake.
class NetworkPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before app.start(), because the page sends its first request while starting.
        host->reply = reply(kTwo);
        app.window.resize(1180, 2400);
        app.start();
        // The target and the panel state are looked up after the start. An ASSERT that fails here
        // makes gtest skip the test body, so the tests use both pointers unchecked.
        target = app.subnetTarget();
        ASSERT_NE(target, nullptr);
        panel = app.find("networkPanel")->findChild<NetworkPanelState*>();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return host->calls >= 1; }))
            << "the page loads its own target at start";
        // The page also asks on resume; count the panel's own refreshes.
        QObject::connect(panel, &NetworkPanelState::changed, panel, [this] {
            // The signal also comes for other changes, so only a flip of refreshing() is counted:
            // false to true adds a start, true to false adds an end, and a signal with the same
            // value adds nothing. host->calls could not serve here, since it includes the page's
            // own requests.
            if (panel->refreshing() != wasRefreshing)
                ++(panel->refreshing() ? refreshStarts : refreshEnds);
            wasRefreshing = panel->refreshing();
        });
    }

    // Flips the panel between collapsed and expanded. It starts collapsed, so the first call in a
    // test expands it and sets off the first refresh.
    void toggle() {
        app.click(app.find("networkPanel")->findChild<QQuickItem*>(QStringLiteral("panelHeader")));
    }
    void clickRefresh() {
        QTest::qWait(100); // let the layout settle after the last change
        app.click(app.find<QQuickItem>("refreshButton"));
    }
    // Asks for loaded() too, because a panel that has not begun its first refresh is not
    // refreshing either. Once a snapshot is loaded this can hold at once, before a click has taken
    // effect, so after a later click wait for something that only the new refresh brings about.
    bool waitIdle() {
        return test::waitUntil([&] { return panel->loaded() && !panel->refreshing(); });
    }
    // Clicks refresh and waits until that refresh has ended.
    bool refreshByButton() {
        // Read before the click: a refresh that starts and ends between two polls still raises the
        // counter, while a wait on refreshing() could miss it.
        const int before = refreshEnds;
        clickRefresh();
        return test::waitUntil([&] { return refreshEnds > before; });
    }
    // Opens the drop-down and picks the entry of this id, as a user does.
    void pick(const QString& id) {
        // A failed ASSERT leaves just this helper, not the calling test, so callers go on to wait
        // for the selection they expect.
        ASSERT_TRUE(test::pickFromDropDown(
            app.window, app.find<QQuickItem>("interfacePicker"),
            QStringLiteral("interfaceOption_") + id, [&](const QString& name) {
                return app.find<QQuickItem>(name.toLatin1().constData());
            }));
    }

    // Has to stand before host: members are built in this order and destroyed in reverse, so the
    // messenger the host is given exists before the host and outlives it.
    AppHarness app;
    // An optional, so that a test can destroy the fake midway and leave the channel without a
    // handler.
    std::optional<test::FakeNetworkHost> host{std::in_place, &app.view->messenger()};
    SubnetTargetState* target = nullptr;
    NetworkPanelState* panel = nullptr;
    bool wasRefreshing = false;
    int refreshStarts = 0;
    int refreshEnds = 0;
};

// The width a label needs to show its text as it stands, character for
// character; text taken as markup draws far narrower.
bool showsPlainText(QQuickItem* label) {
    const QString text = label->property("text").toString();
    const QFontMetricsF metrics(label->property("font").value<QFont>());
    return label->property("contentWidth").toReal() >= 0.95 * metrics.horizontalAdvance(text);
}

TEST_F(NetworkPanel, InterfaceNamesShowAsWrittenNeverAsMarkup) {
    // A connection's name is chosen by whoever named the network.
    const char* hostile = "<b>Cafe</b><img src=\"http://127.0.0.1:9/x.png\">";
    const char* hostileNote = "<h1>Up</h1><i>and</i> <a href=\"http://127.0.0.1:9/\">fine</a>";
    // A right-to-left override would make what follows it read backwards.
    QCborMap reversed = iface("eth1", "Office", false);
    // Replaces the name given above. The override character is outside Latin-1 and could not pass
    // through the const char* parameter of iface.
    reversed.insert(QStringLiteral("name"), QStringLiteral("Office \u202Enwod"));
    const QCborMap marked =
        withNote(iface("eth0", hostile, true, {address("10.20.0.8", 24)}), hostileNote);
    // Has to precede toggle(), whose expansion fetches this snapshot.
    host->reply = reply({marked, reversed});
    toggle();
    ASSERT_TRUE(waitIdle());
    auto* picker = app.find<QQuickItem>("interfacePicker");
    ASSERT_NE(picker, nullptr);
    auto* closed = picker->property("contentItem").value<QQuickItem*>();
    // A prefix check, because the drop-down adds a default-route remark after the name of a
    // default interface, and this one is the default.
    EXPECT_TRUE(closed->property("text").toString().startsWith(QString::fromLatin1(hostile)));
    EXPECT_TRUE(showsPlainText(closed)) << "the closed drop-down";

    auto* note = app.find<QQuickItem>("interfaceNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->property("text").toString(), QString::fromLatin1(hostileNote));
    EXPECT_TRUE(showsPlainText(note)) << "the note";
    // The detail value holds the name; a text edit counts only the characters it shows.
    auto* state = app.find<QQuickItem>("detail:Interface / state");
    ASSERT_NE(state, nullptr);
    const QString shown = state->property("text").toString();
    EXPECT_TRUE(shown.startsWith(QString::fromLatin1(hostile))) << shown.toStdString();
    // If the tags had been taken as markup, they would be gone from the document and its length
    // would fall short of the string's.
    EXPECT_EQ(state->property("length").toInt(), shown.size()) << "the name in the details";
    // Entries keep the order of the snapshot, so index 1 is the reversed interface. It is not the
    // default, so its text is the bare id with no remark after it.
    const QVariantMap second = panel->interfaceEntries().at(1).toMap();
    EXPECT_EQ(second.value(QStringLiteral("text")).toString(), QStringLiteral("eth1"))
        << "a name with a bidirectional control is refused; the id stands in";

    app.click(picker);
    QQuickItem* option = nullptr;
    // The entry may not exist until the list has opened, so the search is repeated; the assignment
    // inside the condition keeps the item found last for the check below.
    ASSERT_TRUE(test::waitUntil([&] {
        return (option = app.find<QQuickItem>("interfaceOption_eth0")) && option->isVisible();
    }));
    EXPECT_TRUE(showsPlainText(option->property("contentItem").value<QQuickItem*>()))
        << "the entry in the open list";
    QMetaObject::invokeMethod(picker->property("popup").value<QObject*>(), "close");
}

// Counts the panel's refreshes through refreshStarts: one for the first expansion, none for a
// collapse and second expansion, one more for the button.
TEST_F(NetworkPanel, TheFirstExpansionRefreshesOnceAndTheButtonAtAnyOtherTime) {
    EXPECT_FALSE(panel->loaded()) << "nothing is refreshed before the first expansion";
    toggle();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(refreshStarts, 1);
    toggle();
    toggle();
    // Nothing signals that a refresh did not happen, so give an unwanted one time to start before
    // the count is read.
    QTest::qWait(50);
    EXPECT_EQ(refreshStarts, 1) << "a later expansion refreshed again";

    host->reply.reset(); // hold the next answer
    clickRefresh();
    // Once the host holds the request the refresh is surely under way, so the busy label and the
    // disabled button can be checked without a race.
    ASSERT_TRUE(test::waitUntil([&] { return !host->held.empty(); }));
    EXPECT_EQ(app.text("refreshButton"), QStringLiteral("Refreshing…"));
    EXPECT_FALSE(app.find<QQuickItem>("refreshButton")->isEnabled());
    const int calls = host->calls;
    // Called directly because the disabled button would not pass a click on. The call count was
    // taken after the held request had arrived, so a second request would show as a higher number.
    panel->refresh(); // ignored while one runs
    QTest::qWait(50);
    EXPECT_EQ(host->calls, calls);
    EXPECT_EQ(refreshStarts, 2);
    host->answerAll(reply(kTwo));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(app.text("refreshButton"), QStringLiteral("Refresh local details"));
}

// Walks one panel through the order of precedence: the user's choice while it is in the snapshot,
// then the default interface, then the first entry. Each stage builds on the selection left by the
// one before, so the steps cannot be reordered freely.
TEST_F(NetworkPanel, SelectionFollowsTheUsersChoiceWhilePresent) {
    toggle();
    ASSERT_TRUE(waitIdle());
    // The default interface is shown; the page hears of no chosen interface.
    EXPECT_EQ(panel->selectedId(), QStringLiteral("eth1"));
    auto* picker = app.find<QQuickItem>("interfacePicker");
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Home • default route"));
    EXPECT_EQ(target->interfaceId(), QString());
    EXPECT_EQ(target->subnetText(), QStringLiteral("192.168.1.0/24"));
    EXPECT_FALSE(app.visible("interfaceNote")) << "an interface without a note shows none";

    pick(QStringLiteral("eth0"));
    ASSERT_TRUE(test::waitUntil([&] { return panel->selectedId() == QStringLiteral("eth0"); }));
    EXPECT_TRUE(panel->userSelected());
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Office"));
    EXPECT_TRUE(app.visible("interfaceNote"));
    EXPECT_EQ(app.text("interfaceNote"), QStringLiteral("Office remark."));
    // The indices just outside a list of two, one below the first and one past the last; both have
    // to leave the selection alone.
    for (const int stale : {-1, 2}) {
        EXPECT_NO_THROW(panel->choose(stale)) << stale;
        EXPECT_EQ(panel->selectedId(), QStringLiteral("eth0"))
            << "index " << stale << " changed the selection";
    }
    EXPECT_EQ(target->interfaceId(), QStringLiteral("eth0"));
    EXPECT_EQ(target->subnetText(), QStringLiteral("10.20.0.0/24"));

    // Still there after a refresh: kept and passed on.
    ASSERT_TRUE(refreshByButton());
    EXPECT_EQ(panel->selectedId(), QStringLiteral("eth0"));
    EXPECT_EQ(target->interfaceId(), QStringLiteral("eth0"));

    // Gone: back to the default, and the page chooses for itself.
    host->reply = reply({kTwo.at(1), iface("eth2", "Spare", false)});
    ASSERT_TRUE(refreshByButton());
    EXPECT_EQ(panel->selectedId(), QStringLiteral("eth1"));
    EXPECT_FALSE(panel->userSelected());
    EXPECT_EQ(target->interfaceId(), QString());
    EXPECT_EQ(target->subnetText(), QStringLiteral("192.168.1.0/24"));

    // No default at all: the first interface.
    host->reply = reply({iface("eth2", "Spare", false), kTwo.at(0)});
    ASSERT_TRUE(refreshByButton());
    EXPECT_EQ(panel->selectedId(), QStringLiteral("eth2"));
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Spare"));
    app.screenshot(QStringLiteral("network-panel.png"));
}

// Takes the panel through an empty snapshot, a good one, an error, a recovery and a missing
// handler. An empty snapshot is a successful refresh and gets a time and a message of its own; a
// failure shows the error text alone and leaves the time as it was.
TEST_F(NetworkPanel, AFailureShowsItsErrorAndKeepsTheLastRefreshTime) {
    // POSIX zone strings count hours west of Greenwich as positive, so -05:45 means 5 hours 45
    // minutes ahead of UTC. A refresh at 12:00:00 UTC has to read 17:45:00, and a time shown in
    // UTC would not match.
    const LocalZone zone("<+0545>-05:45");
    ASSERT_NE(QDateTime::currentDateTime().offsetFromUtc(), 0)
        << "the test zone did not take effect";
    const auto localNow = [] {
        return QStringLiteral("Refreshed ") +
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const QString error =
        QStringLiteral("Network details unavailable or access restricted on this platform.");
    host->reply = reply({});
    // Read on both sides of the refresh, because the clock may pass to the next second in between;
    // the line shown may then match either reading.
    const QString before = localNow();
    toggle();
    ASSERT_TRUE(waitIdle());
    const QString after = localNow();
    EXPECT_TRUE(app.visible("networkEmpty"));
    EXPECT_EQ(app.text("networkEmpty"), QStringLiteral("No interface details exposed by the OS."));
    EXPECT_FALSE(app.visible("interfacePicker"));
    EXPECT_FALSE(app.visible("networkError"));
    EXPECT_TRUE(app.visible("networkFooter"));
    EXPECT_EQ(
        app.text("networkFooter"),
        QStringLiteral(
            "Local OS information only; no public-IP lookup. Interface selection updates the "
            "subnet "
            "suggestion; scans still follow OS routing. Missing DHCP information does not prove "
            "static configuration."));
    const QString refreshed = app.text("refreshedLine");
    EXPECT_TRUE(refreshed == before || refreshed == after)
        << "not the local time of the refresh: " << refreshed.toStdString() << " vs "
        << before.toStdString();

    host->reply = reply(kTwo);
    clickRefresh();
    // waitIdle would not do here: the panel is already loaded and idle from the empty snapshot, so
    // it could return before the click had any effect. The picker appears only with the new data.
    ASSERT_TRUE(
        test::waitUntil([&] { return app.visible("interfacePicker") && !panel->refreshing(); }));
    EXPECT_FALSE(app.visible("networkEmpty"));
    // Gives the page a chosen interface, so that the checks after the failure can show it being
    // cleared.
    pick(QStringLiteral("eth0"));
    ASSERT_TRUE(test::waitUntil([&] { return target->interfaceId() == QStringLiteral("eth0"); }));
    // The line has a resolution of one second. Without the pause that follows, a failed refresh
    // that wrongly wrote a new time could produce the same text and go unnoticed.
    const QString beforeFailure = app.text("refreshedLine");

    QTest::qWait(1100); // a later clock second
    host->reply = MethodResult::error(QStringLiteral("invalid"), QStringLiteral("refused"));
    clickRefresh();
    ASSERT_TRUE(
        test::waitUntil([&] { return app.visible("networkError") && !panel->refreshing(); }));
    // The panel shows its own fixed sentence, not the code or the message the host sent.
    EXPECT_EQ(app.text("networkError"), error);
    EXPECT_FALSE(app.visible("networkEmpty")) << "a failure shows only its error";
    EXPECT_FALSE(app.visible("interfacePicker"));
    EXPECT_EQ(panel->selectedId(), QString());
    EXPECT_EQ(app.text("refreshedLine"), beforeFailure);
    EXPECT_EQ(target->interfaceId(), QString())
        << "the page hears of an empty snapshot and no interface";
    EXPECT_EQ(target->subnetText(), QString());

    // The next refresh clears the error when it starts.
    host->reply.reset();
    clickRefresh();
    ASSERT_TRUE(test::waitUntil([&] { return panel->refreshing(); }));
    EXPECT_FALSE(app.visible("networkError"));
    host->answerAll(reply(kTwo));
    ASSERT_TRUE(waitIdle());
    EXPECT_NE(app.text("refreshedLine"), beforeFailure);

    // Without any handler the failure is the same.
    host.reset();
    clickRefresh();
    ASSERT_TRUE(
        test::waitUntil([&] { return app.visible("networkError") && !panel->refreshing(); }));
    EXPECT_EQ(app.text("networkError"), error);
}

TEST_F(NetworkPanel, AReaderIsToldOnceOfEachTurnOffAndOnHoweverOftenQtAskedForTheButton) {
    toggle();
    ASSERT_TRUE(waitIdle());
    test::ReaderUpdates reader;
    ASSERT_TRUE(reader.active());
    auto* button = app.find<QQuickItem>("refreshButton");
    ASSERT_NE(button, nullptr);
    // Qt asks anew for an item whose interface its cache dropped.
    for (int asked = 0; asked < 3; ++asked) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(iface, nullptr);
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }

    host->reply.reset(); // hold the answer: the button stays off meanwhile
    clickRefresh();
    ASSERT_TRUE(test::waitUntil([&] { return !host->held.empty(); }));
    // Queried afresh, since the pointers from the loop were deleted and must not be used again.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(button)->state().disabled);
    EXPECT_EQ(reader.disabledChanges(button), 1) << "turning off";
    host->answerAll(reply(kTwo));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(button)->state().disabled);
    // The count runs on from the check above: one for off plus one for on makes two.
    EXPECT_EQ(reader.disabledChanges(button), 2) << "turning on again";
}

TEST_F(NetworkPanel, AValueIsNamedByItsRowAndShowsTheFocusRingOnlyForTheKeyboard) {
    toggle();
    ASSERT_TRUE(waitIdle());
    test::ReaderUpdates reader;
    auto* value = app.find<QQuickItem>("detail:Interface / state");
    ASSERT_NE(value, nullptr);
    auto* ring = value->findChild<QQuickItem*>(QStringLiteral("focusRing"));
    ASSERT_NE(ring, nullptr);
    // Inside this test the variable hides the iface helper of the same name.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(value);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Interface / state"));
    ASSERT_NE(iface->textInterface(), nullptr);
    // A reader gets the lines apart by paragraph separators.
    EXPECT_EQ(
        iface->textInterface()
            ->text(0, iface->textInterface()->characterCount())
            .replace(QChar::ParagraphSeparator, u'\n'),
        QStringLiteral("Home · Ethernet\nOS reports up / available · default-route candidate"));

    // A click gives it the focus to select from, with no ring.
    app.click(value);
    ASSERT_TRUE(test::waitUntil([&] { return value->hasActiveFocus(); }));
    EXPECT_FALSE(ring->isVisible()) << "a click showed the focus ring";

    // Tab from the drop-down before it: the ring shows; Shift+Tab takes it away.
    auto* picker = app.find<QQuickItem>("interfacePicker");
    // Moves the focus off the value, so that the Tab press below is a real arrival by keyboard.
    picker->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return picker->hasActiveFocus(); }));
    EXPECT_FALSE(ring->isVisible());
    QTest::keyClick(&app.window, Qt::Key_Tab);
    ASSERT_TRUE(test::waitUntil([&] { return value->hasActiveFocus(); }))
        << "Tab did not reach the value";
    EXPECT_TRUE(ring->isVisible()) << "the keyboard's focus showed no ring";
    EXPECT_GT(ring->width(), value->width()) << "the ring lies round the text";

    // A click into it while the keyboard's focus is there: selecting, no ring.
    app.click(value);
    // The value has the focus already, so the click brings no focus change to wait for; the pause
    // lets the ring react to the click itself.
    QTest::qWait(50);
    EXPECT_TRUE(value->hasActiveFocus());
    EXPECT_FALSE(ring->isVisible()) << "a click left the focus ring";
}

// The detail rows of one interface, read from the panel's state.
TEST(NetworkPanelDetails, RowsAndTheirTexts) {
    BinaryMessenger messenger;
    test::FakeNetworkHost host(&messenger);
    // Refreshes a new state for each map, so no selection carries over from one case to the next.
    // The map is the sole interface in its snapshot and is therefore shown whether or not it is
    // the default.
    const auto rowsFor = [&](const QCborMap& map) {
        host.reply = MethodResult::success(QCborArray{map});
        NetworkPanelState state;
        state.setMessenger(&messenger);
        test::await(state.refreshTask());
        QMap<QString, QString> rows;
        QStringList order;
        for (const QVariant& row : state.details()) {
            rows.insert(row.toMap().value("label").toString(),
                        row.toMap().value("value").toString());
            order << row.toMap().value("label").toString();
        }
        // A QMap sorts by key and loses the order of the rows, so the labels are also joined in
        // sequence under a key of their own. The angle brackets keep the two extra keys apart from
        // the row labels.
        rows.insert(QStringLiteral("<order>"), order.join(QLatin1Char('|')));
        rows.insert(QStringLiteral("<note>"), state.note());
        return rows;
    };

    QCborMap full = iface("en0", "Wi-Fi (en0)", true,
                          {address("192.168.1.37", 24), address("fe80::1%en0", 64)});
    full.insert(QStringLiteral("kind"), QStringLiteral("Wi-Fi"));
    full.insert(QStringLiteral("gateways"),
                QCborArray{QStringLiteral("192.168.1.1"), QStringLiteral("fe80::1%en0")});
    full.insert(QStringLiteral("dns"),
                QCborArray{QStringLiteral("192.168.1.1"), QStringLiteral("9.9.9.9")});
    full.insert(QStringLiteral("mode4"), QStringLiteral("dhcp"));
    full.insert(QStringLiteral("mode6"), QStringLiteral("slaac"));
    full.insert(QStringLiteral("dhcpServer"), QStringLiteral("192.168.1.1"));
    full.insert(QStringLiteral("note"), QStringLiteral("Service-scoped OS configuration."));
    const auto rows = rowsFor(full);
    EXPECT_EQ(
        rows["<order>"],
        QStringLiteral("Interface / state|Local IP / subnet / mask|Gateway(s)|IPv4 configuration|"
                       "DHCP server IP|IPv6 configuration|Configured DNS servers"));
    EXPECT_EQ(
        rows["Interface / state"],
        QStringLiteral("Wi-Fi (en0) · Wi-Fi\nOS reports up / available · default-route candidate"));
    EXPECT_EQ(
        rows["Local IP / subnet / mask"],
        QStringLiteral("192.168.1.37/24\nSubnet: 192.168.1.0/24 · Mask/prefix: 255.255.255.0\n\n"
                       "fe80::1%en0/64\nSubnet: fe80::/64 · Mask/prefix: /64"));
    EXPECT_EQ(rows["Gateway(s)"], QStringLiteral("192.168.1.1\nfe80::1%en0"));
    EXPECT_EQ(rows["IPv4 configuration"], QStringLiteral("DHCP enabled"));
    EXPECT_EQ(rows["DHCP server IP"], QStringLiteral("192.168.1.1"));
    EXPECT_EQ(rows["IPv6 configuration"], QStringLiteral("SLAAC (confirmed by OS)"));
    EXPECT_EQ(rows["Configured DNS servers"], QStringLiteral("192.168.1.1\n9.9.9.9"));
    EXPECT_EQ(rows["<note>"], QStringLiteral("Service-scoped OS configuration."));

    // A bare interface: no addresses, nothing known, no IPv6 row.
    QCborMap bare{{QStringLiteral("id"), QStringLiteral("en5")}};
    const auto bareRows = rowsFor(bare);
    EXPECT_EQ(bareRows["<order>"],
              QStringLiteral("Interface / state|Local IP / subnet / mask|Gateway(s)|"
                             "IPv4 configuration|DHCP server IP|Configured DNS servers"));
    EXPECT_EQ(bareRows["Interface / state"],
              QStringLiteral(
                  "en5 · Type unavailable\nState unavailable or down · not identified as default"));
    // The map is const, so looking up an absent label yields an empty string, which fails the
    // comparison, and adds no entry.
    for (const char* label :
         {"Local IP / subnet / mask", "Gateway(s)", "DHCP server IP", "Configured DNS servers"})
        EXPECT_EQ(bareRows[label], QStringLiteral("Unavailable")) << label;
    EXPECT_EQ(bareRows["IPv4 configuration"],
              QStringLiteral("Unknown — missing DHCP details do not prove static"));

    // One mode pair and address list per case. The IPv6 row depends on having an IPv6 address, not
    // on mode6: the last case says "static" but has just an IPv4 address, so no row is expected. A
    // mode that does not fit its family, such as "slaac" for IPv4, reads as unknown, as does
    // "bogus" for IPv6. A null addressRow leaves that row unchecked.
    const struct {
        const char* mode4;
        const char* mode6;
        QCborArray addresses;
        const char* ipv4;
        const char* ipv6; // nullptr: no IPv6 row
        const char* addressRow;
    } cases[] = {
        {"dhcp",
         "unknown",
         {address("10.0.0.2", 8)},
         "DHCP enabled; server unavailable",
         nullptr,
         nullptr},
        {"static",
         "static",
         {address("fe80::2%en0", 64)},
         "Static (confirmed by OS)",
         "Static (confirmed by OS)",
         nullptr},
        {"slaac",
         "dhcp",
         {address("fd00::2", 64)},
         "Unknown — missing DHCP details do not prove static",
         "DHCPv6 (confirmed by OS)",
         nullptr},
        {"automatic",
         "automatic",
         {address("fd00::2", 64)},
         "Unknown — missing DHCP details do not prove static",
         "Automatic IPv6; mechanism unavailable",
         nullptr},
        {"unknown",
         "bogus",
         {address("fd00::2", 64)},
         "Unknown — missing DHCP details do not prove static",
         "Unknown",
         nullptr},
        {"static",
         "static",
         {QCborMap{{QStringLiteral("ip"), QStringLiteral("10.0.0.2")}}},
         "Static (confirmed by OS)",
         nullptr,
         "10.0.0.2\nSubnet: Unavailable · Mask/prefix: Unavailable"},
    };
    for (const auto& c : cases) {
        QCborMap map{{QStringLiteral("id"), QStringLiteral("en1")},
                     {QStringLiteral("mode4"), QString::fromLatin1(c.mode4)},
                     {QStringLiteral("mode6"), QString::fromLatin1(c.mode6)},
                     {QStringLiteral("addresses"), c.addresses}};
        const auto r = rowsFor(map);
        // The expected texts contain a dash outside Latin-1, so they are decoded as UTF-8, unlike
        // the plain mode names above.
        EXPECT_EQ(r["IPv4 configuration"], QString::fromUtf8(c.ipv4)) << c.mode4;
        // Tests for the presence of the row itself, because a lookup could not tell a missing row
        // from an empty one.
        EXPECT_EQ(r.contains("IPv6 configuration"), c.ipv6 != nullptr) << c.mode6;
        if (c.ipv6) {
            EXPECT_EQ(r["IPv6 configuration"], QString::fromUtf8(c.ipv6)) << c.mode6;
        }
        if (c.addressRow) {
            EXPECT_EQ(r["Local IP / subnet / mask"], QString::fromUtf8(c.addressRow));
        }
    }
}

} // namespace
