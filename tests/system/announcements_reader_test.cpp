// What a screen reader hears without the user moving there (the end of a
// sweep or a ping, a field's error) and the states and values it reads from
// the real program, over the accessibility bus from outside the process.
// The test hosts of in_netns.sh answer: 10.213.0.10, .20 and .30.
#include "qt_printers.h"

#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

// Last: the X11 headers define macros that Qt's and gtest's headers trip over.
#include "reader_session.h"

namespace {

using vx::test::AccessibleNode;
using vx::test::AccessibleTree;
using vx::test::describe;
using vx::test::findNode;
using vx::test::ReaderEvents;
using vx::test::ReaderSession;

const QString kSubnetField = QStringLiteral("IPv4 subnet / CIDR");
const QString kHostField = QStringLiteral("IP address or FQDN");

bool isSpoken(const QJsonObject& event, const std::function<bool(const QString&)>& says) {
    // What Orca speaks of an object that appears unasked: a notification
    // becoming showing (it ignores an alert that appears).
    return event.value("type").toString() == QStringLiteral("object:state-changed:showing") &&
           event.value("detail1").toInt() == 1 &&
           event.value("role").toString() == QStringLiteral("notification") &&
           says(event.value("name").toString());
}

// Waits until the reader is told something that says this, and returns it.
std::optional<QString> waitForSpoken(ReaderEvents& events,
                                     const std::function<bool(const QString&)>& says,
                                     qsizetype from = 0) {
    const auto heard =
        events.waitFor([&](const QJsonObject& event) { return isSpoken(event, says); }, from);
    return heard ? std::optional(heard->value("name").toString()) : std::nullopt;
}

bool enabled(const AccessibleNode& node) {
    return node.has("enabled") && node.has("sensitive");
}
bool disabled(const AccessibleNode& node) {
    return !node.has("enabled") && !node.has("sensitive");
}

// The first node with this name that is on the page, scrolled into the
// window or not: it has a place (what is hidden has none; what lies outside
// the window is not "visible" to a reader).
const AccessibleNode* shown(const AccessibleTree& tree, const QString& name) {
    for (const AccessibleNode& node : tree)
        if (node.name == name && !node.extents.isNull())
            return &node;
    return nullptr;
}

// Replaces what the field holds by this text, typed as a user does.
void typeInto(const ReaderSession& session, const QString& field, const QString& text) {
    ASSERT_TRUE(session.setFocus(field, QStringLiteral("text"))) << field.toStdString();
    ASSERT_TRUE(session.waitForFocus([&](const AccessibleNode& node) {
        return node.name == field;
    })) << field.toStdString()
        << " took no focus";
    ASSERT_TRUE(session.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(session.type(text));
}

QString clipboard(const ReaderSession& session) {
    QProcess xclip;
    xclip.setProcessEnvironment(session.environment());
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!xclip.waitForFinished(30000))
        return QStringLiteral("<xclip did not end>");
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

class AnnouncementsReader : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
        // A sweep read over the accessibility bus leaves 112 bytes behind at
        // exit (without these changes too); leaks are not what these tests read.
        QProcessEnvironment program;
        program.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:abort_on_error=1:strict_init_order=1"));
        session.emplace(QSize(1280, 720), program);
        if (session->machineLacksDisplay())
            GTEST_SKIP() << session->failure().toStdString();
        ASSERT_TRUE(session->failure().isEmpty()) << session->failure().toStdString();
        events.emplace(*session);
        ASSERT_TRUE(events->listening());
    }

    void TearDown() override {
        if (!session || session->machineLacksDisplay() || !session->failure().isEmpty())
            return;
        events.reset();
        EXPECT_TRUE(session->close()) << "exit code " << session->program().exitCode() << "\n"
                                      << session->program().readAllStandardError().toStdString();
    }

    AccessibleTree waitForTree(const vx::test::TreeCondition& condition) const {
        return session->waitForTree(condition);
    }
    std::string heard() const { return events->describeHeard().toStdString(); }

    std::optional<ReaderSession> session;
    std::optional<ReaderEvents> events;
};

TEST_F(AnnouncementsReader, ASweepsOutcomeAndTheSubnetErrorAreSpokenAndItsStatesRead) {
    // Panel headers carry their state; only the sweep panel starts open.
    AccessibleTree tree = waitForTree([](const AccessibleTree& nodes) {
        return findNode(nodes, QStringLiteral("push button"),
                        QStringLiteral("Discover your subnet"));
    });
    for (const auto& [name, open] : {std::pair{QStringLiteral("Your network"), false},
                                     std::pair{QStringLiteral("Ping a Host"), false},
                                     std::pair{QStringLiteral("Discover your subnet"), true}}) {
        const AccessibleNode* header = findNode(tree, QStringLiteral("push button"), name);
        ASSERT_NE(header, nullptr) << name.toStdString() << "\n" << describe(tree).toStdString();
        EXPECT_TRUE(header->has("expandable")) << name.toStdString();
        EXPECT_EQ(header->has("expanded"), open) << name.toStdString();
    }

    // A refused subnet: spoken at once, and read with the field from then on.
    const QString refused =
        QStringLiteral("Use valid IPv4 octets and a prefix from /22 to /32 (up to 1,022 hosts).");
    typeInto(*session, kSubnetField, QStringLiteral("10.0.0.0/16"));
    qsizetype from = events->heard().size();
    ASSERT_TRUE(session->press(QStringLiteral("Scan subnet")));
    EXPECT_TRUE(waitForSpoken(
        *events, [&](const QString& said) { return said == refused; }, from))
        << "the error was not spoken:\n"
        << heard();
    tree = waitForTree([&](const AccessibleTree& nodes) {
        const AccessibleNode* field = findNode(nodes, QStringLiteral("text"), kSubnetField);
        return field && field->description == refused;
    });
    const AccessibleNode* field = findNode(tree, QStringLiteral("text"), kSubnetField);
    ASSERT_NE(field, nullptr) << describe(tree).toStdString();
    EXPECT_EQ(field->description, refused);

    // A silent /22 (a minute) runs long enough to be read while it runs: Scan subnet,
    // the field and Use current subnet are off; the progress bar has a value.
    typeInto(*session, kSubnetField, QStringLiteral("10.213.4.0/22"));
    ASSERT_TRUE(session->press(QStringLiteral("Scan subnet")));
    tree = waitForTree([](const AccessibleTree& nodes) {
        const AccessibleNode* progress = shown(nodes, QStringLiteral("Sweep progress"));
        return progress && !progress->value.isEmpty() && progress->value[0] > 0;
    });
    const AccessibleNode* progress = shown(tree, QStringLiteral("Sweep progress"));
    ASSERT_NE(progress, nullptr) << "no progress bar during the sweep:\n"
                                 << describe(tree).toStdString();
    ASSERT_EQ(progress->value.size(), 3) << "the progress bar has no value";
    EXPECT_GT(progress->value[0], 0.0);
    EXPECT_LT(progress->value[0], 1.0) << "a silent /22 is not done within the first reads";
    EXPECT_EQ(progress->value[1], 0.0);
    EXPECT_EQ(progress->value[2], 1.0);
    for (const QString& name :
         {QStringLiteral("Scan subnet"), kSubnetField, QStringLiteral("Use current subnet")}) {
        const AccessibleNode* node = shown(tree, name);
        ASSERT_NE(node, nullptr) << name.toStdString();
        EXPECT_TRUE(disabled(*node))
            << name.toStdString()
            << " reads as enabled during a sweep: " << node->states.join(u',').toStdString();
    }
    const AccessibleNode* cancel = shown(tree, QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(enabled(*cancel));
    EXPECT_FALSE(shown(tree, refused)) << "the error stays after a sweep started";

    // Cancelled: the outcome is spoken, and Scan subnet reads as enabled again.
    from = events->heard().size();
    ASSERT_TRUE(session->press(QStringLiteral("Cancel")));
    const std::optional<QString> cancelled = waitForSpoken(
        *events,
        [](const QString& said) {
            return said.contains(QStringLiteral("  •  10.213.4.0/22  •  Live data. Checked "));
        },
        from);
    ASSERT_TRUE(cancelled) << "the end of the sweep was not spoken:\n" << heard();
    EXPECT_TRUE(cancelled->startsWith(QStringLiteral("Cancelled — partial results")) ||
                cancelled->startsWith(QStringLiteral("Ready")))
        << cancelled->toStdString();
    tree = waitForTree([](const AccessibleTree& nodes) {
        const AccessibleNode* scan = shown(nodes, QStringLiteral("Scan subnet"));
        return scan && enabled(*scan);
    });
    const AccessibleNode* scan = shown(tree, QStringLiteral("Scan subnet"));
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(enabled(*scan)) << scan->states.join(u',').toStdString();

    // A /29 holding one test host ends complete, and says so.
    typeInto(*session, kSubnetField, QStringLiteral("10.213.0.8/29"));
    from = events->heard().size();
    ASSERT_TRUE(session->press(QStringLiteral("Scan subnet")));
    const std::optional<QString> complete = waitForSpoken(
        *events, [](const QString& said) { return said.contains(QStringLiteral("10.213.0.8/29")); },
        from);
    ASSERT_TRUE(complete) << "the end of the sweep was not spoken:\n" << heard();
    EXPECT_TRUE(complete->startsWith(
        QStringLiteral("Complete  •  10.213.0.8/29  •  Live data. Checked 6 / 6 · Responded 1 · ")))
        << complete->toStdString();

    // The table's tooltips are read with their cells.
    tree = session->tree();
    const AccessibleNode* name =
        findNode(tree, QStringLiteral("table cell"), QStringLiteral("no device name"));
    ASSERT_NE(name, nullptr) << describe(tree).toStdString();
    EXPECT_EQ(name->description, QStringLiteral("Unavailable — no external lookup"));
    const AccessibleNode* mac =
        findNode(tree, QStringLiteral("table cell"), QStringLiteral("Unavailable"));
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(mac->description, QStringLiteral("Unavailable"));

    // The save dialog has a title a reader names it by.
    ASSERT_TRUE(session->press(QStringLiteral("Save CSV")));
    tree = waitForTree([](const AccessibleTree& nodes) {
        return findNode(nodes, QStringLiteral("file chooser"), QStringLiteral("Save CSV")) ||
               findNode(nodes, QStringLiteral("dialog"), QStringLiteral("Save CSV"));
    });
    EXPECT_TRUE(findNode(tree, QStringLiteral("file chooser"), QStringLiteral("Save CSV")) ||
                findNode(tree, QStringLiteral("dialog"), QStringLiteral("Save CSV")))
        << describe(tree).toStdString();
    // Escape in the dialog, once the window manager has given it the keyboard.
    // What counts is that the dialog closes: xdotool may report a failure for
    // a helper window that went with it.
    session->onWindow(QStringLiteral("Save CSV"),
                      {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                       QStringLiteral("%1"), QStringLiteral("key"), QStringLiteral("Escape")});
    tree = waitForTree([](const AccessibleTree& nodes) {
        return !findNode(nodes, QStringLiteral("file chooser"), QStringLiteral("Save CSV")) &&
               !findNode(nodes, QStringLiteral("dialog"), QStringLiteral("Save CSV"));
    });
    EXPECT_FALSE(findNode(tree, QStringLiteral("dialog"), QStringLiteral("Save CSV")))
        << "Escape left the dialog open";
}

TEST_F(AnnouncementsReader, APingsOutcomeAndTheHostErrorAreSpokenAndNetworkValuesRead) {
    ASSERT_TRUE(session->press(QStringLiteral("Ping a Host")));
    AccessibleTree tree = waitForTree(
        [](const AccessibleTree& nodes) { return shown(nodes, kHostField) != nullptr; });
    const AccessibleNode* header =
        findNode(tree, QStringLiteral("push button"), QStringLiteral("Ping a Host"));
    ASSERT_NE(header, nullptr) << describe(tree).toStdString();
    EXPECT_TRUE(header->has("expandable"));
    EXPECT_TRUE(header->has("expanded"));

    // A host the field refuses: spoken, and read with the field.
    const QString refused =
        QStringLiteral("Use a valid fully qualified hostname, without a URL, port or path.");
    typeInto(*session, kHostField, QStringLiteral("printer"));
    qsizetype from = events->heard().size();
    ASSERT_TRUE(session->press(QStringLiteral("Resolve / prepare target")));
    EXPECT_TRUE(waitForSpoken(
        *events, [&](const QString& said) { return said == refused; }, from))
        << "the error was not spoken:\n"
        << heard();
    tree = waitForTree([&](const AccessibleTree& nodes) {
        const AccessibleNode* field = shown(nodes, kHostField);
        return field && field->description == refused;
    });
    const AccessibleNode* field = shown(tree, kHostField);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->description, refused);

    // The open Echo count list is heard entry by entry, from the one it opens
    // on; closed, the reader is back on the drop-down.
    from = events->heard().size();
    const auto focusMovesTo = [&](const QString& role, const QString& name) {
        const auto moved = events->waitFor(
            [&](const QJsonObject& event) {
                return event.value("type").toString() ==
                           QStringLiteral("object:state-changed:focused") &&
                       event.value("detail1").toInt() == 1 &&
                       event.value("role").toString() == role &&
                       event.value("name").toString() == name;
            },
            from);
        from = events->heard().size();
        return moved.has_value();
    };
    ASSERT_TRUE(session->setFocus(QStringLiteral("Echo count"), QStringLiteral("combo box")));
    ASSERT_TRUE(focusMovesTo(QStringLiteral("combo box"), QStringLiteral("Echo count"))) << heard();
    ASSERT_TRUE(session->key(QStringLiteral("space")));
    EXPECT_TRUE(focusMovesTo(QStringLiteral("list item"), QStringLiteral("4")))
        << "the entry the list opened on was not heard:\n"
        << heard();
    ASSERT_TRUE(session->key(QStringLiteral("Down")));
    EXPECT_TRUE(focusMovesTo(QStringLiteral("list item"), QStringLiteral("5")))
        << "moving to 5 in the open list was not heard:\n"
        << heard();
    ASSERT_TRUE(session->key(QStringLiteral("Escape")));
    EXPECT_TRUE(focusMovesTo(QStringLiteral("combo box"), QStringLiteral("Echo count")))
        << "the reader did not come back to the drop-down:\n"
        << heard();

    // A ping of a test host: its end is spoken with the summary.
    typeInto(*session, kHostField, QStringLiteral("10.213.0.10"));
    ASSERT_TRUE(session->press(QStringLiteral("Resolve / prepare target")));
    waitForTree([](const AccessibleTree& nodes) {
        const AccessibleNode* start = shown(nodes, QStringLiteral("Start ping"));
        return start && enabled(*start);
    });
    from = events->heard().size();
    ASSERT_TRUE(session->press(QStringLiteral("Start ping")));
    const std::optional<QString> complete = waitForSpoken(
        *events, [](const QString& said) { return said.startsWith(QStringLiteral("Complete. ")); },
        from);
    ASSERT_TRUE(complete) << "the end of the ping was not spoken:\n" << heard();
    EXPECT_TRUE(complete->startsWith(
        QStringLiteral("Complete. Completed 4 / 4 · Replies 4 · No response 0 · Errors 0. "
                       "Packet loss: 0.0% ")))
        << complete->toStdString();
    EXPECT_TRUE(complete->contains(QStringLiteral("ICMP RTT min / avg / max: ")))
        << complete->toStdString();

    // Your network: each value is read as text named by its row, takes the
    // focus by Tab, and copies whole or in part from the keyboard.
    ASSERT_TRUE(session->press(QStringLiteral("Your network")));
    const QString interfaceRow = QStringLiteral("Interface / state");
    tree = waitForTree([&](const AccessibleTree& nodes) {
        const AccessibleNode* value = findNode(nodes, QStringLiteral("text"), interfaceRow);
        return value && !value->extents.isNull();
    });
    const AccessibleNode* value = findNode(tree, QStringLiteral("text"), interfaceRow);
    ASSERT_NE(value, nullptr) << "the value is not read as text:\n" << describe(tree).toStdString();
    EXPECT_TRUE(value->text.startsWith(QStringLiteral("vxnear0 "))) << value->text.toStdString();
    EXPECT_TRUE(value->text.contains(QStringLiteral("OS reports up / available")))
        << value->text.toStdString();
    EXPECT_TRUE(value->has("focusable"));
    EXPECT_TRUE(value->has("read-only"));
    EXPECT_FALSE(value->has("editable"));
    const AccessibleNode* dns =
        findNode(tree, QStringLiteral("text"), QStringLiteral("Configured DNS servers"));
    ASSERT_NE(dns, nullptr);
    EXPECT_FALSE(dns->text.isEmpty());
    // A reader gets the lines of a text apart by paragraph separators.
    const QString whole = QString(value->text).replace(QChar::ParagraphSeparator, u'\n');

    ASSERT_TRUE(
        session->setFocus(QStringLiteral("Selected interface"), QStringLiteral("combo box")));
    ASSERT_TRUE(session->waitForFocus([](const AccessibleNode& node) {
        return node.name == QStringLiteral("Selected interface");
    }));
    // Its open list is heard as the echo count's is, from the interface shown.
    from = events->heard().size();
    ASSERT_TRUE(session->key(QStringLiteral("space")));
    EXPECT_TRUE(events->waitFor(
        [](const QJsonObject& event) {
            return event.value("type").toString() ==
                       QStringLiteral("object:state-changed:focused") &&
                   event.value("detail1").toInt() == 1 &&
                   event.value("role").toString() == QStringLiteral("list item") &&
                   event.value("name").toString().startsWith(QStringLiteral("vxnear0"));
        },
        from))
        << "the interface the list opened on was not heard:\n"
        << heard();
    from = events->heard().size();
    ASSERT_TRUE(session->key(QStringLiteral("Escape")));
    EXPECT_TRUE(focusMovesTo(QStringLiteral("combo box"), QStringLiteral("Selected interface")))
        << "the reader did not come back to the interface drop-down:\n"
        << heard();
    ASSERT_TRUE(session->key(QStringLiteral("Tab")));
    const std::optional<AccessibleNode> focus =
        session->waitForFocus([&](const AccessibleNode& node) {
            return node.name == interfaceRow && node.role == QStringLiteral("text");
        });
    ASSERT_TRUE(focus && focus->name == interfaceRow)
        << "Tab after the interface list reached "
        << (focus ? focus->name.toStdString() : "nothing");
    ASSERT_TRUE(session->key(QStringLiteral("ctrl+c")));
    EXPECT_EQ(clipboard(*session), whole) << "Ctrl+C with nothing selected copies the whole value";
    ASSERT_TRUE(session->key(QStringLiteral("ctrl+Home")));
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(session->key(QStringLiteral("shift+Right")));
    ASSERT_TRUE(session->key(QStringLiteral("ctrl+c")));
    EXPECT_EQ(clipboard(*session), QStringLiteral("vxnear0"))
        << "Ctrl+C copies what Shift with the arrows selected";
}

// The index in heard() of the first event from `from` on that meets the
// condition; heard().size() when none does.
qsizetype indexOf(const QList<QJsonObject>& heard,
                  const std::function<bool(const QJsonObject&)>& condition, qsizetype from) {
    for (qsizetype at = from; at < heard.size(); ++at)
        if (condition(heard[at]))
            return at;
    return heard.size();
}

bool isFrom(const QJsonObject& event, const char* type, const QString& role, const QString& name) {
    return event.value("type").toString() == QLatin1String(type) &&
           event.value("role").toString() == role && event.value("name").toString() == name;
}

TEST_F(AnnouncementsReader, APanelHeaderSaysItsStateOnceAndTellsTheReaderOfEachChange) {
    // Fails when the header's name carries its state as well as its states
    // do (a reader says it twice), when no expanded-state event reaches the
    // reader (opening and closing are silent), or when one change is told
    // more than once.
    const QString title = QStringLiteral("Your network");
    const QString button = QStringLiteral("push button");
    const AccessibleTree tree = waitForTree(
        [&](const AccessibleTree& nodes) { return findNode(nodes, button, title) != nullptr; });
    const AccessibleNode* header = findNode(tree, button, title);
    ASSERT_NE(header, nullptr) << "the header is not named by its title alone:\n"
                               << describe(tree).toStdString();
    EXPECT_TRUE(header->has("expandable"));
    EXPECT_FALSE(header->has("expanded"));

    const qsizetype start = events->heard().size();
    qsizetype from = start;
    for (const bool open : {true, false}) {
        ASSERT_TRUE(session->press(title));
        const auto told = [&](const QJsonObject& event) {
            return isFrom(event, "object:state-changed:expanded", button, title) &&
                   event.value("detail1").toInt() == (open ? 1 : 0);
        };
        ASSERT_TRUE(events->waitFor(told, from))
            << (open ? "opening" : "closing") << " was not told:\n"
            << heard();
        from = indexOf(events->heard(), told, from) + 1;
    }
    // Everything the first press made was heard before the second's event.
    qsizetype expandedEvents = 0;
    for (qsizetype at = start; at < from; ++at) {
        const QJsonObject& event = events->heard()[at];
        expandedEvents += isFrom(event, "object:state-changed:expanded", button, title);
        const bool headerRenamed = event.value("type").toString() ==
                                       QStringLiteral("object:property-change:accessible-name") &&
                                   event.value("role").toString() == button &&
                                   event.value("name").toString().startsWith(title);
        EXPECT_FALSE(headerRenamed)
            << "the header's name changed to " << event.value("name").toString().toStdString();
    }
    EXPECT_EQ(expandedEvents, 2) << heard();
}

TEST_F(AnnouncementsReader, DropDownsAreReadByTheirValueAndSpeakWhatTheArrowsChoose) {
    // Fails when a drop-down holds an editable text (a reader calls it an
    // editable combo box), when it offers no text for its value (a reader
    // says none), when a value chosen by the arrows is not spoken, or when
    // its open list is a dialog rather than a list of entries.
    const QString box = QStringLiteral("combo box");
    const QString echoCount = QStringLiteral("Echo count");
    ASSERT_TRUE(session->press(QStringLiteral("Ping a Host")));
    AccessibleTree tree = waitForTree(
        [&](const AccessibleTree& nodes) { return shown(nodes, echoCount) != nullptr; });
    const auto at = std::find_if(tree.begin(), tree.end(), [&](const AccessibleNode& node) {
        return node.role == box && node.name == echoCount;
    });
    ASSERT_NE(at, tree.end()) << describe(tree).toStdString();
    EXPECT_EQ(at->text, QStringLiteral("4"));
    EXPECT_FALSE(at->has("editable"));
    ASSERT_NE(at + 1, tree.end());
    EXPECT_LE((at + 1)->depth, at->depth)
        << "the drop-down has a child: " << (at + 1)->role.toStdString() << " \""
        << (at + 1)->name.toStdString() << '"';

    ASSERT_TRUE(session->setFocus(echoCount, box));
    ASSERT_TRUE(session->waitForFocus(
        [&](const AccessibleNode& node) { return node.role == box && node.name == echoCount; }));
    qsizetype from = events->heard().size();
    ASSERT_TRUE(session->key(QStringLiteral("Down")));
    EXPECT_TRUE(waitForSpoken(
        *events, [](const QString& said) { return said == QStringLiteral("5"); }, from))
        << "Down on the closed drop-down was not spoken:\n"
        << heard();

    ASSERT_TRUE(session->key(QStringLiteral("space")));
    tree = waitForTree([](const AccessibleTree& nodes) {
        return findNode(nodes, QStringLiteral("list item"), QStringLiteral("10")) != nullptr;
    });
    const auto list = std::find_if(tree.begin(), tree.end(), [](const AccessibleNode& node) {
        return node.role == QStringLiteral("list");
    });
    ASSERT_NE(list, tree.end()) << "the open list is no list:\n" << describe(tree).toStdString();
    QStringList entries;
    for (auto entry = list + 1; entry != tree.end() && entry->depth > list->depth; ++entry)
        if (entry->role == QStringLiteral("list item"))
            entries << entry->name;
    EXPECT_EQ(entries, (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    for (const AccessibleNode& node : tree)
        EXPECT_NE(node.role, QStringLiteral("dialog")) << node.name.toStdString();
    ASSERT_TRUE(session->key(QStringLiteral("Escape")));
    ASSERT_TRUE(session->waitForFocus(
        [&](const AccessibleNode& node) { return node.role == box && node.name == echoCount; }));

    // The interface the panel shows is the value of its drop-down.
    ASSERT_TRUE(session->press(QStringLiteral("Your network")));
    tree = waitForTree([&](const AccessibleTree& nodes) {
        const AccessibleNode* picker = findNode(nodes, box, QStringLiteral("Selected interface"));
        return picker && !picker->text.isEmpty();
    });
    const AccessibleNode* picker = findNode(tree, box, QStringLiteral("Selected interface"));
    ASSERT_NE(picker, nullptr) << describe(tree).toStdString();
    EXPECT_TRUE(picker->text.startsWith(QStringLiteral("vxnear0"))) << picker->text.toStdString();
    EXPECT_FALSE(picker->has("editable"));
}

TEST_F(AnnouncementsReader, ResolveAndRefreshSpeakTheirOutcome) {
    // Fails when a lookup that ends with an address, or a read of the local
    // details that succeeds, is not spoken: the focus stays on the button,
    // and what changed lies elsewhere on the page.
    ASSERT_TRUE(session->press(QStringLiteral("Ping a Host")));
    waitForTree([](const AccessibleTree& nodes) { return shown(nodes, kHostField) != nullptr; });
    // An address is its own lookup: nothing leaves the namespace.
    typeInto(*session, kHostField, QStringLiteral("10.213.0.10"));
    qsizetype from = events->heard().size();
    ASSERT_TRUE(session->press(QStringLiteral("Resolve / prepare target")));
    const std::optional<QString> resolved = waitForSpoken(
        *events, [](const QString& said) { return said.startsWith(QStringLiteral("Address")); },
        from);
    ASSERT_TRUE(resolved) << "the lookup's outcome was not spoken:\n" << heard();
    EXPECT_EQ(*resolved,
              QStringLiteral("Address resolved; choose Start ping. Selected IP: 10.213.0.10"));

    const auto refreshed = [](const QString& said) {
        return said.startsWith(QStringLiteral("Refreshed "));
    };
    from = events->heard().size();
    ASSERT_TRUE(session->press(QStringLiteral("Your network")));
    ASSERT_TRUE(waitForSpoken(*events, refreshed, from))
        << "the first read of the details was not spoken:\n"
        << heard();
    from = events->heard().size();
    ASSERT_TRUE(session->press(QStringLiteral("Refresh local details")));
    EXPECT_TRUE(waitForSpoken(*events, refreshed, from))
        << "Refresh local details was not spoken:\n"
        << heard();
}

} // namespace
