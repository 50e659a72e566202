// The results table as a keyboard-only user moves through it and a screen
// reader reads it: a 31-responder sweep typed and started by keys, every row
// reached by keys, everything read from outside the process over the
// accessibility bus.
#include "qt_printers.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

// Last: the X11 headers define macros that Qt's and gtest's headers trip over.
#include "reader_session.h"

namespace {

using vx::test::AccessibleNode;
using vx::test::AccessibleTree;
using vx::test::ReaderEvents;
using vx::test::ReaderSession;

// 10.213.0.1 is this namespace's own address; .2 to .31 answer from the peer,
// which already holds .10, .20 and .30. All 31 lie in the /26 typed below.
constexpr int kResponders = 31;
const QString kSubnet = QStringLiteral("10.213.0.0/26");

QStringList addressesInTableOrder() {
    QStringList addresses;
    for (int host = 1; host <= kResponders; ++host)
        addresses << QStringLiteral("10.213.0.%1").arg(host);
    return addresses;
}

bool inPeer(const QString& script) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("nsenter"),
                  {QStringLiteral("--net=") + qEnvironmentVariable("VX_TEST_PEER_NETNS"),
                   QStringLiteral("sh"), QStringLiteral("-c"), script});
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The added hosts answer for this test only: the namespace is shared by every
// test of the program.
class PeerHosts {
  public:
    PeerHosts() {
        QString script;
        for (int host = 2; host <= kResponders; ++host)
            if (host % 10 != 0) {
                script += QStringLiteral("ip addr add 10.213.0.%1/16 dev vxfar0\n").arg(host);
                m_added << host;
            }
        m_ready = inPeer(QStringLiteral("set -e\n") + script);
    }
    ~PeerHosts() {
        QString script;
        for (int host : m_added)
            script +=
                QStringLiteral("ip addr del 10.213.0.%1/16 dev vxfar0 2>/dev/null\n").arg(host);
        inPeer(script);
    }
    PeerHosts(const PeerHosts&) = delete;
    PeerHosts& operator=(const PeerHosts&) = delete;
    bool ready() const { return m_ready; }

  private:
    QList<int> m_added;
    bool m_ready = false;
};

// The first table of the tree and everything under it.
AccessibleTree tableIn(const AccessibleTree& tree) {
    AccessibleTree table;
    for (const AccessibleNode& node : tree) {
        if (!table.isEmpty() && node.depth <= table.front().depth)
            break;
        if (!table.isEmpty() || node.role == QStringLiteral("table"))
            table << node;
    }
    return table;
}

AccessibleTree withRole(const AccessibleTree& tree, const QString& role) {
    AccessibleTree found;
    for (const AccessibleNode& node : tree)
        if (node.role == role)
            found << node;
    return found;
}

// The scroll bars, each in sight beside the rows rather than scrolled away
// with them; a bar that is not needed is not there.
AccessibleTree barsIn(const AccessibleTree& table) {
    return withRole(table, QStringLiteral("scroll bar"));
}

// A row's name says its address first.
QString addressOf(const AccessibleNode& row) {
    return row.name.section(QStringLiteral(", "), 0, 0);
}

bool isRow(const AccessibleNode& node) {
    return node.role == QStringLiteral("table row");
}

std::string boxText(const QRect& box) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height())
        .toStdString();
}

QString describeNode(const std::optional<AccessibleNode>& node) {
    return node ? node->role + QStringLiteral(" \"") + node->name + u'"'
                : QStringLiteral("nothing");
}

bool typeText(const ReaderSession& session, const QString& text) {
    for (const QChar c : text) {
        const QString key = c == u'.'   ? QStringLiteral("period")
                            : c == u'/' ? QStringLiteral("slash")
                                        : QString(c);
        if (!session.key(key))
            return false;
    }
    return true;
}

// The focused row, once it is the one with this address.
std::optional<AccessibleNode> waitForRow(const ReaderSession& session, const QString& address) {
    return session.waitForFocus(
        [&](const AccessibleNode& node) { return isRow(node) && addressOf(node) == address; });
}

// Whether the row with this name lies wholly inside the table's rows area,
// below the column headers, as the tree shows it now.
::testing::AssertionResult rowInView(const ReaderSession& session, const QString& name) {
    const AccessibleTree table = tableIn(session.tree());
    const AccessibleTree headers = withRole(table, QStringLiteral("table column header"));
    if (table.isEmpty() || headers.isEmpty())
        return ::testing::AssertionFailure() << "no table with headers";
    const AccessibleNode* row = vx::test::findNode(table, QStringLiteral("table row"), name);
    if (!row)
        return ::testing::AssertionFailure() << "no row named " << name.toStdString();
    const QRect& box = table.front().extents;
    const QRect& header = headers.front().extents;
    if (row->extents.top() >= header.bottom() && row->extents.bottom() <= box.bottom())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name.toStdString() << " at " << boxText(row->extents) << ", outside the rows between "
           << header.bottom() << " and " << box.bottom();
}

TEST(ResultsReader, EveryRowOfALongSweepIsReachedByKeysAndReadAsATableRow) {
    if (qEnvironmentVariable("VX_TEST_PEER_NETNS").isEmpty())
        GTEST_SKIP() << "needs the peer namespace of tests/system/in_netns.sh";
    const PeerHosts hosts;
    ASSERT_TRUE(hosts.ready());
    ReaderSession session;
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    ReaderEvents events(session);
    ASSERT_TRUE(events.listening());
    const QStringList addresses = addressesInTableOrder();

    // The subnet typed into its field and the sweep started with Return.
    const auto field = session.moveFocus([](const AccessibleNode& node) {
        return node.name == QStringLiteral("IPv4 subnet / CIDR");
    });
    ASSERT_TRUE(field.has_value()) << "Tab never reached the subnet field";
    ASSERT_TRUE(session.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(typeText(session, kSubnet));
    ASSERT_TRUE(session.key(QStringLiteral("Return")));
    const QString heading = QStringLiteral("Responding devices  ·  %1").arg(kResponders);
    const AccessibleTree done = session.waitForTree([&](const AccessibleTree& tree) {
        return vx::test::findNode(tree, QStringLiteral("heading"), heading) &&
               vx::test::findNode(tree, {},
                                  QStringLiteral("Complete  •  ") + kSubnet +
                                      QStringLiteral("  •  Live data"));
    });
    ASSERT_TRUE(vx::test::findNode(done, QStringLiteral("heading"), heading))
        << vx::test::describe(done).toStdString();

    // A table with its column headers in order, rows of cells, and a scroll
    // bar for the rows beyond the view, in sight beside them.
    const AccessibleTree table = tableIn(done);
    ASSERT_FALSE(table.isEmpty()) << vx::test::describe(done).toStdString();
    EXPECT_EQ(table.front().name, QStringLiteral("Responding devices"));
    QStringList headers;
    for (const AccessibleNode& node : withRole(table, QStringLiteral("table column header")))
        headers << node.name;
    EXPECT_EQ(headers, (QStringList{"IP address", "Device name", "MAC address", "Status"}))
        << vx::test::describe(table).toStdString();
    // Through the table, as a reader learns it: its size counts the rows out
    // of view too, its column headers are named, its cells reached.
    EXPECT_EQ(table.front().tableRows, kResponders);
    EXPECT_EQ(table.front().tableColumns, 4);
    EXPECT_EQ(table.front().columnHeaders, headers);
    EXPECT_EQ(table.front().firstRowCells,
              (QStringList{"10.213.0.1", "no device name", "Unavailable", "ICMP reply"}));
    const AccessibleTree rows = withRole(table, QStringLiteral("table row"));
    ASSERT_FALSE(rows.isEmpty()) << vx::test::describe(table).toStdString();
    // Each row is said once, in short: the MAC address, never known, and the
    // name's source are left to the cells under their headers.
    EXPECT_EQ(rows.front().name, QStringLiteral("10.213.0.1, no device name, ICMP reply"));
    EXPECT_EQ(rows.front().description, QStringLiteral("Row 1 of %1").arg(kResponders));
    QStringList firstCells;
    qsizetype at = 0;
    while (at < table.size() && !isRow(table[at]))
        ++at;
    for (qsizetype i = at + 1; i < table.size() && table[i].depth > table[at].depth; ++i)
        if (table[i].depth == table[at].depth + 1)
            firstCells << table[i].role + QStringLiteral(": ") + table[i].name;
    EXPECT_EQ(firstCells, (QStringList{"table cell: 10.213.0.1", "table cell: no device name",
                                       "table cell: Unavailable", "table cell: ICMP reply"}));
    const AccessibleTree bars = barsIn(table);
    ASSERT_EQ(bars.size(), 1) << "one bar for the rows, none sideways at this width:\n"
                              << vx::test::describe(table).toStdString();
    EXPECT_GT(bars.front().extents.height(), bars.front().extents.width());
    EXPECT_TRUE(table.front().extents.contains(bars.front().extents))
        << boxText(bars.front().extents) << " outside the table at "
        << boxText(table.front().extents);

    // Tab brings the focus to the first row in address order, and the reader
    // hears it by its whole content.
    std::optional<AccessibleNode> focus = session.moveFocus(isRow);
    ASSERT_TRUE(focus.has_value()) << "Tab never reached a row of the table; last focus "
                                   << describeNode(session.focused()).toStdString();
    EXPECT_EQ(focus->name, rows.front().name);
    const auto heardFocus = [&](const QString& name) {
        return events
            .waitFor([&](const QJsonObject& event) {
                return event.value("type").toString() ==
                           QStringLiteral("object:state-changed:focused") &&
                       event.value("detail1").toInt() == 1 &&
                       event.value("name").toString() == name;
            })
            .has_value();
    };
    EXPECT_TRUE(heardFocus(focus->name)) << events.describeHeard().toStdString();

    // Down through every row: each becomes the focus in turn, in numeric
    // address order, is heard, and is scrolled into the view.
    QStringList reached{addressOf(*focus)};
    for (int index = 1; index < kResponders; ++index) {
        ASSERT_TRUE(session.key(QStringLiteral("Down")));
        focus = waitForRow(session, addresses[index]);
        ASSERT_TRUE(focus && isRow(*focus) && addressOf(*focus) == addresses[index])
            << "Down from " << reached.back().toStdString() << " gave "
            << describeNode(focus).toStdString();
        reached << addressOf(*focus);
        EXPECT_TRUE(heardFocus(focus->name)) << focus->name.toStdString();
        if (index % 6 == 0 || index == kResponders - 1) {
            EXPECT_TRUE(rowInView(session, focus->name));
        }
    }
    EXPECT_EQ(reached, addresses);

    // The page keys and the ends move by more than a row, and keep the row in view.
    const auto moveWith = [&](const char* key,
                              const std::function<bool(int)>& landed) -> std::optional<int> {
        const QString before = focus ? focus->name : QString();
        EXPECT_TRUE(session.key(QString::fromLatin1(key)));
        focus = session.waitForFocus(
            [&](const AccessibleNode& node) { return isRow(node) && node.name != before; });
        if (!focus || !isRow(*focus)) {
            ADD_FAILURE() << key << " moved the focus to " << describeNode(focus).toStdString();
            return std::nullopt;
        }
        const int index = static_cast<int>(addresses.indexOf(addressOf(*focus)));
        EXPECT_TRUE(landed(index)) << key << " landed on " << focus->name.toStdString();
        EXPECT_TRUE(rowInView(session, focus->name)) << key;
        const QRect frame = session.frame();
        const auto shown = session.waitForFocus([&](const AccessibleNode& node) {
            return node.name == focus->name && frame.contains(node.extents);
        });
        EXPECT_TRUE(shown && shown->name == focus->name && frame.contains(shown->extents))
            << key << ": the row at " << boxText(shown ? shown->extents : QRect())
            << " is not inside the window " << boxText(frame);
        EXPECT_TRUE(heardFocus(focus->name)) << key;
        return index;
    };
    const auto pageUp =
        moveWith("Prior", [](int index) { return index >= 0 && index < kResponders - 2; });
    ASSERT_TRUE(pageUp.has_value());
    moveWith("Next", [&](int index) { return index > *pageUp + 1; });
    moveWith("Home", [](int index) { return index == 0; });
    moveWith("End", [](int index) { return index == kResponders - 1; });
    // Down at the last row and Up at the first keep the focus on it: the page
    // does not scroll away under it. The move back shows where the focus was.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(session.key(QStringLiteral("Down")));
    moveWith("Up", [](int index) { return index == kResponders - 2; });
    moveWith("Home", [](int index) { return index == 0; });
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(session.key(QStringLiteral("Up")));
    moveWith("Down", [](int index) { return index == 1; });
    const QString folder = qEnvironmentVariable("VX_SCREENSHOT_DIR", QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    session.display()
        .capture(session.window())
        .save(folder + QStringLiteral("/results-keyboard.png"));

    // Narrower than its columns, the table scrolls sideways by Right and Left
    // and shows a second bar for it.
    // The program's mapped window, not the small helper windows Qt titles alike.
    ASSERT_TRUE(session.onWindow(QStringLiteral("Vexalon"),
                                 {QStringLiteral("windowsize"), QStringLiteral("%@"),
                                  QStringLiteral("700"), QStringLiteral("600")}));
    const auto statusHeader = [](const AccessibleTree& tree) -> std::optional<QRect> {
        const AccessibleTree table = tableIn(tree);
        const AccessibleNode* node = vx::test::findNode(
            table, QStringLiteral("table column header"), QStringLiteral("Status"));
        return node ? std::optional<QRect>(node->extents) : std::nullopt;
    };
    const AccessibleTree narrow = session.waitForTree([&](const AccessibleTree& tree) {
        const AccessibleTree t = tableIn(tree);
        const auto status = statusHeader(tree);
        return !t.isEmpty() && status && status->right() > t.front().extents.right();
    });
    const auto start = statusHeader(narrow);
    ASSERT_TRUE(start.has_value());
    ASSERT_GT(start->right(), tableIn(narrow).front().extents.right())
        << "the window did not narrow the table:\n"
        << vx::test::describe(tableIn(narrow)).toStdString();
    const AccessibleTree narrowBars = barsIn(tableIn(narrow));
    EXPECT_EQ(narrowBars.size(), 2) << vx::test::describe(tableIn(narrow)).toStdString();
    for (const AccessibleNode& bar : narrowBars)
        EXPECT_TRUE(tableIn(narrow).front().extents.contains(bar.extents))
            << boxText(bar.extents) << " outside the table at "
            << boxText(tableIn(narrow).front().extents);
    for (int press = 0; press < 3; ++press)
        ASSERT_TRUE(session.key(QStringLiteral("Right")));
    const AccessibleTree scrolled = session.waitForTree([&](const AccessibleTree& tree) {
        const auto status = statusHeader(tree);
        return status && status->x() < start->x();
    });
    const auto moved = statusHeader(scrolled);
    ASSERT_TRUE(moved && moved->x() < start->x()) << "Right did not scroll the table";
    for (int press = 0; press < 3; ++press)
        ASSERT_TRUE(session.key(QStringLiteral("Left")));
    const auto back = statusHeader(session.waitForTree([&](const AccessibleTree& tree) {
        const auto status = statusHeader(tree);
        return status && status->x() > moved->x();
    }));
    EXPECT_TRUE(back && back->x() > moved->x()) << "Left did not scroll the table back";
    // The keys scrolled the table, not the focus away from its row.
    const auto still = session.focused();
    ASSERT_TRUE(focus.has_value());
    EXPECT_TRUE(still && isRow(*still) && addressOf(*still) == addressOf(*focus))
        << describeNode(still).toStdString();

    EXPECT_TRUE(session.close()) << "exit code " << session.program().exitCode() << "\n"
                                 << session.program().readAllStandardError().toStdString();
}

// On a short screen the results table is never taller than the page's view,
// so it can be in view as a whole, and every stop Tab reaches past the field,
// the table's row among them, is inside the window. Fails when the table
// keeps the height of its rows whatever the window, which left the focus on a
// row far outside the window.
TEST(ResultsReader, OnAShortScreenTheTableFitsTheViewAndEveryStopIsInside) {
    if (qEnvironmentVariable("VX_TEST_PEER_NETNS").isEmpty())
        GTEST_SKIP() << "needs the peer namespace of tests/system/in_netns.sh";
    const PeerHosts hosts;
    ASSERT_TRUE(hosts.ready());
    ReaderSession session(QSize(1024, 480));
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    const QRect frame = session.frame();
    ASSERT_TRUE(QRect(0, 0, 1024, 480).contains(frame)) << boxText(frame);

    ASSERT_TRUE(session.moveFocus([](const AccessibleNode& node) {
        return node.name == QStringLiteral("IPv4 subnet / CIDR");
    })) << "Tab never reached the subnet field";
    ASSERT_TRUE(session.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(typeText(session, kSubnet));
    ASSERT_TRUE(session.key(QStringLiteral("Return")));
    const QString heading = QStringLiteral("Responding devices  ·  %1").arg(kResponders);
    const AccessibleTree done = session.waitForTree([&](const AccessibleTree& tree) {
        return vx::test::findNode(tree, QStringLiteral("heading"), heading) != nullptr;
    });
    const AccessibleTree table = tableIn(done);
    ASSERT_FALSE(table.isEmpty()) << vx::test::describe(done).toStdString();
    EXPECT_LE(table.front().extents.height(), frame.height())
        << "the table at " << boxText(table.front().extents) << " is taller than the window "
        << boxText(frame);

    // From the field (the sweep gave the focus back to it) to the end of the
    // page and round to the top: each stop comes into the window.
    QStringList walked;
    for (int step = 0; step < 12; ++step) {
        const std::optional<AccessibleNode> before = session.focused();
        ASSERT_TRUE(session.key(QStringLiteral("Tab")));
        const auto now = session.waitForFocus([&](const AccessibleNode& node) {
            return (!before || node.name != before->name) && frame.contains(node.extents);
        });
        ASSERT_TRUE(now && frame.contains(now->extents))
            << "after " << walked.join(QStringLiteral(", ")).toStdString()
            << ", Tab put the focus on " << describeNode(now).toStdString()
            << " outside the window " << boxText(frame);
        walked << now->name;
        if (now->name == QStringLiteral("More from Tavrel"))
            break;
    }
    EXPECT_TRUE(std::any_of(walked.begin(), walked.end(),
                            [](const QString& name) { return name.startsWith("10.213.0.1,"); }))
        << "Tab never reached the table's row: " << walked.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(walked.last(), QStringLiteral("More from Tavrel")) << "the walk came back to the top";

    EXPECT_TRUE(session.close()) << "exit code " << session.program().exitCode();
}

TEST(ResultsReader, AfterACancelledSweepTabReachesItsFirstRow) {
    // Fails when the row a keyboard user reached in the last sweep's table
    // outlives it: Tab into the new rows then gives the reader the table
    // itself, and Down jumps to the last row.
    if (qEnvironmentVariable("VX_TEST_PEER_NETNS").isEmpty())
        GTEST_SKIP() << "needs the peer namespace of tests/system/in_netns.sh";
    ReaderSession session;
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    ReaderEvents events(session);
    ASSERT_TRUE(events.listening());
    const auto sweep = [&](const QString& subnet) {
        ASSERT_TRUE(session.setFocus(QStringLiteral("IPv4 subnet / CIDR"), QStringLiteral("text")));
        ASSERT_TRUE(session.waitForFocus([](const AccessibleNode& node) {
            return node.name == QStringLiteral("IPv4 subnet / CIDR");
        }));
        ASSERT_TRUE(session.key(QStringLiteral("ctrl+a")));
        ASSERT_TRUE(typeText(session, subnet));
        ASSERT_TRUE(session.key(QStringLiteral("Return")));
    };
    const auto intoTable = [&] {
        EXPECT_TRUE(session.setFocus(QStringLiteral("Share CSV")));
        EXPECT_TRUE(session.waitForFocus(
            [](const AccessibleNode& node) { return node.name == QStringLiteral("Share CSV"); }));
        EXPECT_TRUE(session.key(QStringLiteral("Tab")));
        return session.waitForFocus(
            [](const AccessibleNode& node) { return node.name != QStringLiteral("Share CSV"); });
    };

    // A whole sweep of the test hosts, its table walked to the last row.
    sweep(QStringLiteral("10.213.0.0/27"));
    const AccessibleTree done = session.waitForTree([](const AccessibleTree& tree) {
        return vx::test::findNode(tree, {},
                                  QStringLiteral("Complete  •  10.213.0.0/27  •  Live data"));
    });
    ASSERT_TRUE(
        vx::test::findNode(done, {}, QStringLiteral("Complete  •  10.213.0.0/27  •  Live data")))
        << vx::test::describe(done).toStdString();
    const std::optional<AccessibleNode> last = intoTable();
    ASSERT_TRUE(last && isRow(*last)) << "Tab gave " << describeNode(last).toStdString();
    ASSERT_TRUE(session.key(QStringLiteral("End")));
    ASSERT_TRUE(waitForRow(session, QStringLiteral("10.213.0.30")));

    // A sweep of a larger range, cancelled once its first rows are in.
    sweep(QStringLiteral("10.213.0.0/24"));
    session.waitForTree([](const AccessibleTree& tree) {
        return std::any_of(tree.begin(), tree.end(), [](const AccessibleNode& node) {
            return isRow(node) && addressOf(node) == QStringLiteral("10.213.0.10");
        });
    });
    ASSERT_TRUE(session.press(QStringLiteral("Cancel")));
    const AccessibleTree cancelled = session.waitForTree([](const AccessibleTree& tree) {
        return std::any_of(tree.begin(), tree.end(), [](const AccessibleNode& node) {
            return node.name.startsWith(QStringLiteral("Cancelled"));
        });
    });
    ASSERT_TRUE(std::any_of(cancelled.begin(), cancelled.end(), [](const AccessibleNode& node) {
        return node.name.startsWith(QStringLiteral("Cancelled"));
    })) << vx::test::describe(cancelled).toStdString();

    const qsizetype from = events.heard().size();
    const std::optional<AccessibleNode> first = intoTable();
    ASSERT_TRUE(first && isRow(*first)) << "Tab gave " << describeNode(first).toStdString();
    EXPECT_EQ(addressOf(*first), QStringLiteral("10.213.0.1"));
    // The reader heard the row, not the table.
    const auto heardTable = events.waitFor(
        [](const QJsonObject& event) {
            return event.value("type").toString() ==
                       QStringLiteral("object:state-changed:focused") &&
                   event.value("detail1").toInt() == 1 &&
                   event.value("role").toString().startsWith(QStringLiteral("table"));
        },
        from);
    ASSERT_TRUE(heardTable);
    EXPECT_EQ(heardTable->value("role").toString(), QStringLiteral("table row"))
        << events.describeHeard().toStdString();
    ASSERT_TRUE(session.key(QStringLiteral("Down")));
    EXPECT_TRUE(waitForRow(session, QStringLiteral("10.213.0.10")))
        << "Down from the first row gave " << describeNode(session.focused()).toStdString();
}

} // namespace
