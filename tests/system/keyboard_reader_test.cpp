// The real program as a keyboard-only user drives it and a screen reader
// hears it: key presses on a real X server, everything read from outside the
// process over the accessibility bus.
#include "qt_printers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

// Last: the X11 headers define macros that Qt's and gtest's headers trip over.
#include "reader_session.h"

namespace {

using vx::test::AccessibleNode;
using vx::test::AccessibleTree;
using vx::test::named;
using vx::test::ReaderEvents;
using vx::test::ReaderSession;

std::string text(const QString& value) {
    return value.toStdString();
}

std::string where(const QRect& rect) {
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height())
        .toStdString();
}

// A panel header's name starts with the panel's title; its expanded state is
// in the name or in the states.
bool expanded(const AccessibleNode& node) {
    return node.has("expanded") || node.name.endsWith(QStringLiteral(", expanded"));
}

// The focus is on the control named so, and the control lies inside the window.
testing::AssertionResult focusIsOn(const ReaderSession& session, const QString& name,
                                   const std::function<bool(const AccessibleNode&)>& also = {}) {
    const QRect frame = session.frame();
    const auto node = session.waitForFocus([&](const AccessibleNode& n) {
        return named(n, name) && frame.contains(n.extents) && (!also || also(n));
    });
    if (!node)
        return testing::AssertionFailure()
               << "no control holds the focus; expected \"" << text(name) << "\"";
    if (!named(*node, name))
        return testing::AssertionFailure()
               << "the focus is on " << text(node->role) << " \"" << text(node->name)
               << "\", not on \"" << text(name) << "\"";
    if (!frame.contains(node->extents))
        return testing::AssertionFailure()
               << "\"" << text(name) << "\" has the focus at " << where(node->extents)
               << ", outside the window " << where(frame);
    if (also && !also(*node))
        return testing::AssertionFailure()
               << "\"" << text(node->name) << "\" is not in the expected state";
    return testing::AssertionSuccess();
}

// Presses the key until the control named so has the focus (a Tab walk of
// at most `steps` stops), in view.
testing::AssertionResult moveFocusTo(const ReaderSession& session, const QString& name,
                                     const QString& key = QStringLiteral("Tab"), int steps = 40) {
    if (!session.moveFocus([&](const AccessibleNode& n) { return named(n, name); }, key, steps)) {
        const std::optional<AccessibleNode> last = session.focused();
        return testing::AssertionFailure()
               << text(key) << " never reached \"" << text(name) << "\"; last focus \""
               << (last ? text(last->name) : std::string("none")) << "\"";
    }
    return focusIsOn(session, name);
}

// The text of the field named so, as a reader reads it.
QString fieldText(const ReaderSession& session, const QString& name) {
    const AccessibleTree tree = session.tree();
    const AccessibleNode* node = vx::test::findNode(tree, QString(), name);
    return node ? node->text : QStringLiteral("<no field named %1>").arg(name);
}

// The extents of the node named so, once the condition holds for them.
QRect extentsOf(const ReaderSession& session, const QString& name,
                const std::function<bool(const QRect&)>& condition,
                const QString& role = QString()) {
    QRect extents;
    session.waitForTree([&](const AccessibleTree& tree) {
        const AccessibleNode* node = vx::test::findNode(tree, role, name);
        extents = node ? node->extents : QRect();
        return node && condition(extents);
    });
    return extents;
}

// The stops of a Tab walk from the focused control until the walk is back at it.
QList<AccessibleNode> walk(const ReaderSession& session, const QString& key) {
    QList<AccessibleNode> stops;
    std::optional<AccessibleNode> first = session.focused();
    if (!first)
        return stops;
    stops << *first;
    for (int step = 0; step < 60; ++step) {
        const AccessibleNode before = stops.last();
        EXPECT_TRUE(session.key(key));
        const QRect frame = session.frame();
        // The page scrolls to the new stop: wait until it is in view, or
        // report it where it is.
        std::optional<AccessibleNode> now = session.waitForFocus([&](const AccessibleNode& n) {
            return (n.name != before.name || n.role != before.role) && frame.contains(n.extents);
        });
        if (!now || (now->name == before.name && now->role == before.role))
            break;
        if (now->name == first->name && now->role == first->role)
            return stops;
        stops << *now;
    }
    ADD_FAILURE() << text(key) << " did not come back to \"" << text(first->name)
                  << "\" within 60 stops";
    return stops;
}

// One session at the smallest common desktop size, every panel expanded,
// everything done from the keyboard: the Return and Space keys on each kind
// of button, focus handed on while a sweep or a ping runs and back at its
// end, dialogs giving the focus back to their opener, the page scrolled to
// the focus and by its keys, and the whole Tab walk inside the window.
//
// On X11 and on Wayland, where the compositor decides where the window goes
// and which popup keeps its grab.
class KeyboardReaderOn : public testing::TestWithParam<vx::test::Desktop> {};

TEST_P(KeyboardReaderOn,
       EveryControlIsReachedInViewPressedByReturnAndSpaceAndKeepsTheFocusWithTheTask) {
    ReaderSession session(QSize(1280, 720), {}, GetParam());
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    const QRect frame = session.frame();
    EXPECT_TRUE(QRect(0, 0, 1280, 720).contains(frame))
        << "the window " << where(frame) << " fits the screen";

    // The first stop, the header's More-from button, has the focus at start:
    // Return and Space open its dialog with the focus on Close; Return, Space
    // and Escape close it and give the focus back.
    ASSERT_TRUE(focusIsOn(session, QStringLiteral("More from Tavrel")));
    const struct {
        const char* open;
        const char* close;
    } dialogKeys[] = {{"Return", "Return"}, {"space", "Escape"}, {"KP_Enter", "space"}};
    for (const auto& keys : dialogKeys) {
        SCOPED_TRACE(std::string("open with ") + keys.open + ", close with " + keys.close);
        EXPECT_TRUE(session.key(QLatin1String(keys.open)));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Close")));
        EXPECT_TRUE(session.key(QLatin1String(keys.close)));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("More from Tavrel")));
    }

    // Panel headers: Return, keypad Enter and Space each toggle the panel.
    ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Your network")));
    const auto isExpanded = [](const AccessibleNode& n) { return expanded(n); };
    const auto isCollapsed = [](const AccessibleNode& n) { return !expanded(n); };
    EXPECT_TRUE(focusIsOn(session, QStringLiteral("Your network"), isCollapsed));
    for (const auto& [key, open] :
         {std::pair{"Return", true}, {"space", false}, {"KP_Enter", true}}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(session.key(QLatin1String(key)));
        EXPECT_TRUE(
            focusIsOn(session, QStringLiteral("Your network"), open ? +isExpanded : +isCollapsed));
    }
    ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Ping a Host")));
    EXPECT_TRUE(session.key(QStringLiteral("space")));
    EXPECT_TRUE(focusIsOn(session, QStringLiteral("Ping a Host"), isExpanded));

    // Return refreshes: the button says so while it is disabled, and the
    // focus comes back to it.
    {
        SCOPED_TRACE("Refresh");
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Refresh local details"),
                                QStringLiteral("shift+Tab")));
        ReaderEvents events(session);
        ASSERT_TRUE(events.listening());
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        // The button's name changes to "Refreshing…" and back; the reader may
        // read it only after it is back.
        EXPECT_TRUE(events.waitFor([](const QJsonObject& event) {
            return event.value("type").toString() ==
                       QStringLiteral("object:property-change:accessible-name") &&
                   event.value("role").toString() == QStringLiteral("push button") &&
                   event.value("name").toString().startsWith(QStringLiteral("Refresh"));
        })) << "Return did not refresh; heard:\n"
            << events.describeHeard().toStdString();
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Refresh local details")));
    }

    // A ping from the keyboard: Start ping hands the focus to Stop, and the
    // end of the run, stopped or not, gives it back to Start ping.
    {
        SCOPED_TRACE("Ping a Host");
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("IP address or FQDN")));
        EXPECT_TRUE(session.retype(QStringLiteral("10.213.0.10")));
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("IP address or FQDN")));
        // Ten echoes, a run long enough to see Stop holding the focus.
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Echo count")));
        for (int echoes = 4; echoes < 10; ++echoes)
            EXPECT_TRUE(session.key(QStringLiteral("Down")));
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Start ping")));
        for (const auto& [start, stop] :
             {std::pair{"Return", "space"}, {"space", "Return"}, {"KP_Enter", ""}}) {
            SCOPED_TRACE(std::string("start with ") + start +
                         (*stop ? std::string(", stop with ") + stop : ", to its end"));
            EXPECT_TRUE(session.key(QLatin1String(start)));
            EXPECT_TRUE(focusIsOn(session, QStringLiteral("Stop")));
            if (*stop) {
                EXPECT_TRUE(session.key(QLatin1String(stop)));
            }
            EXPECT_TRUE(focusIsOn(session, QStringLiteral("Start ping")));
        }
    }

    // Use current subnet: Return does what Space does.
    const QString subnetField = QStringLiteral("IPv4 subnet / CIDR");
    {
        SCOPED_TRACE("Use current subnet");
        ASSERT_TRUE(moveFocusTo(session, subnetField));
        EXPECT_TRUE(session.retype(QStringLiteral("10.213.0.0/22")));
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Use current subnet")));
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        QString byReturn;
        session.waitForTree([&](const AccessibleTree&) {
            byReturn = fieldText(session, subnetField);
            return byReturn != QStringLiteral("10.213.0.0/22");
        });
        EXPECT_NE(byReturn, QStringLiteral("10.213.0.0/22"))
            << "Return on Use current subnet left the field";
        ASSERT_TRUE(moveFocusTo(session, subnetField, QStringLiteral("shift+Tab")));
        EXPECT_TRUE(session.retype(QStringLiteral("10.213.0.0/22")));
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Use current subnet")));
        EXPECT_TRUE(session.key(QStringLiteral("space")));
        QString bySpace;
        session.waitForTree([&](const AccessibleTree&) {
            bySpace = fieldText(session, subnetField);
            return bySpace != QStringLiteral("10.213.0.0/22");
        });
        EXPECT_EQ(byReturn, bySpace);
    }

    // A sweep from the keyboard: Scan subnet hands the focus to Cancel, and
    // the end of the sweep, cancelled or not, gives it back.
    {
        SCOPED_TRACE("sweep");
        ASSERT_TRUE(moveFocusTo(session, subnetField, QStringLiteral("shift+Tab")));
        EXPECT_TRUE(session.retype(QStringLiteral("10.213.0.0/22")));
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Scan subnet")));
        for (const auto& [start, cancel] : {std::pair{"Return", "space"}, {"space", "Return"}}) {
            SCOPED_TRACE(std::string("start with ") + start + ", cancel with " + cancel);
            EXPECT_TRUE(session.key(QLatin1String(start)));
            EXPECT_TRUE(focusIsOn(session, QStringLiteral("Cancel")));
            EXPECT_TRUE(session.key(QLatin1String(cancel)));
            EXPECT_TRUE(focusIsOn(session, QStringLiteral("Scan subnet")));
        }
        // Return in the field starts a sweep of 254 addresses, 16 seconds of
        // silent ones: Cancel holds the focus until its end gives it back to
        // the field that started it.
        ASSERT_TRUE(moveFocusTo(session, subnetField, QStringLiteral("shift+Tab")));
        EXPECT_TRUE(session.retype(QStringLiteral("10.213.0.0/24")));
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Cancel")));
        session.waitForFocus([&](const AccessibleNode& n) { return n.name == subnetField; });
        EXPECT_TRUE(focusIsOn(session, subnetField));
    }

    // Save and share: the dialogs give the focus back to the button that
    // opened them, though it was disabled while they were open.
    {
        SCOPED_TRACE("Save CSV");
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Save CSV")));
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        ASSERT_TRUE(session.waitForKeyboardElsewhere()) << "Return opened no save dialog";
        EXPECT_TRUE(session.key(QStringLiteral("Escape")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Save CSV")));
    }
    {
        SCOPED_TRACE("Share CSV");
        ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Share CSV")));
        EXPECT_TRUE(session.key(QStringLiteral("space")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Open share menu")));
        EXPECT_TRUE(session.key(QStringLiteral("Escape")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Share CSV")));
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Open share menu")));
        EXPECT_TRUE(session.key(QStringLiteral("shift+Tab")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Cancel")));
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Share CSV")));
        // The window's own share menu, closed by Escape, gives it back too. It
        // opens on its first target, and the arrows move through its entries.
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Open share menu")));
        EXPECT_TRUE(session.key(QStringLiteral("Return")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Open with…"), [](const AccessibleNode& n) {
            return n.role == QStringLiteral("menu item");
        }));
        ReaderEvents events(session);
        ASSERT_TRUE(events.listening());
        EXPECT_TRUE(session.key(QStringLiteral("Down")));
        const auto entry = events.waitFor([](const QJsonObject& event) {
            return event.value("type").toString() ==
                       QStringLiteral("object:state-changed:focused") &&
                   event.value("detail1").toInt() == 1 &&
                   event.value("role").toString() == QStringLiteral("menu item");
        });
        ASSERT_TRUE(entry) << "the menu's entries are not heard; heard:\n"
                           << events.describeHeard().toStdString();
        EXPECT_EQ(entry->value("name").toString(), QStringLiteral("Email…"));
        EXPECT_TRUE(session.key(QStringLiteral("Escape")));
        EXPECT_TRUE(focusIsOn(session, QStringLiteral("Share CSV")));
    }

    // The whole Tab walk with every panel expanded and results to export:
    // each stop named, in view, in the order of the screen; Shift+Tab walks
    // it backwards.
    ASSERT_TRUE(moveFocusTo(session, QStringLiteral("More from Tavrel")));
    const QList<AccessibleNode> forward = walk(session, QStringLiteral("Tab"));
    QString walked;
    for (const AccessibleNode& stop : forward)
        walked += QStringLiteral("  %1 \"%2\" at (%3,%4 %5x%6)\n")
                      .arg(stop.role, stop.name)
                      .arg(stop.extents.x())
                      .arg(stop.extents.y())
                      .arg(stop.extents.width())
                      .arg(stop.extents.height());
    SCOPED_TRACE("the walk:\n" + text(walked));
    for (const AccessibleNode& stop : forward) {
        EXPECT_FALSE(stop.name.trimmed().isEmpty())
            << text(stop.role) << " at " << where(stop.extents) << " has no name";
        EXPECT_TRUE(frame.contains(stop.extents))
            << "\"" << text(stop.name) << "\" at " << where(stop.extents)
            << " lies outside the window " << where(frame);
    }
    const struct {
        const char* name;
        const char* role;
    } screenOrder[] = {
        {"More from Tavrel", "push button"},
        {"Your network", "push button"},
        {"Refresh local details", "push button"},
        {"Selected interface", "combo box"},
        {"Ping a Host", "push button"},
        {"IP address or FQDN", "text"},
        {"Resolve / prepare target", "push button"},
        {"Resolved IPv4 — select one", "combo box"},
        {"Echo count", "combo box"},
        {"Start ping", "push button"},
        {"Discover your subnet", "push button"},
        {"IPv4 subnet / CIDR", "text"},
        {"Use current subnet", "push button"},
        {"Scan subnet", "push button"},
        {"Save CSV", "push button"},
        {"Share CSV", "push button"},
    };
    qsizetype at = 0;
    for (const auto& expected : screenOrder) {
        const QString name = QString::fromUtf8(expected.name);
        while (at < forward.size() && !named(forward[at], name))
            ++at;
        if (at == forward.size()) {
            ADD_FAILURE() << "\"" << expected.name
                          << "\" is not a stop of the walk, or not in the order of the screen";
            break;
        }
        EXPECT_EQ(text(forward[at].role), std::string(expected.role)) << expected.name;
        ++at;
    }
    const QList<AccessibleNode> backward = walk(session, QStringLiteral("shift+Tab"));
    QStringList forwardNames, backwardNames;
    for (const AccessibleNode& stop : forward)
        forwardNames << stop.name;
    for (const AccessibleNode& stop : backward)
        backwardNames.prepend(stop.name);
    // Both walks start at More from Tavrel: the backward one, reversed, ends there.
    if (!backwardNames.isEmpty())
        backwardNames.prepend(backwardNames.takeLast());
    EXPECT_EQ(backwardNames, forwardNames) << "Shift+Tab does not walk the Tab order backwards";

    // The page's own keys scroll it, and a focused control they leave out of
    // view hands the focus to the nearest control in view.
    {
        SCOPED_TRACE("scrolling keys");
        ASSERT_TRUE(focusIsOn(session, QStringLiteral("More from Tavrel")));
        // The top of the page: where More from Tavrel stays put.
        EXPECT_TRUE(session.key(QStringLiteral("ctrl+Home")));
        QRect previous;
        const QRect top =
            extentsOf(session, QStringLiteral("More from Tavrel"), [&](const QRect& r) {
                const bool settled = r == previous;
                previous = r;
                return settled;
            });
        const auto inView = [&](const QRect& r) { return frame.contains(r); };
        const auto outOfView = [&](const QRect& r) { return !frame.intersects(r); };
        // The focus is on a control inside the window once the page has settled.
        const auto focusInView = [&](const char* after) {
            const auto focus =
                session.waitForFocus([&](const AccessibleNode& n) { return inView(n.extents); });
            EXPECT_TRUE(focus && inView(focus->extents))
                << "after " << after << " the focus is on \""
                << (focus ? text(focus->name) : "nothing") << "\" at "
                << where(focus ? focus->extents : QRect()) << ", outside the window "
                << where(frame);
        };
        EXPECT_TRUE(session.key(QStringLiteral("Down")));
        EXPECT_LT(extentsOf(session, QStringLiteral("More from Tavrel"),
                            [&](const QRect& r) { return r.y() < top.y(); })
                      .y(),
                  top.y())
            << "Down did not scroll";
        focusInView("Down");
        EXPECT_TRUE(session.key(QStringLiteral("Up")));
        EXPECT_EQ(extentsOf(session, QStringLiteral("More from Tavrel"),
                            [&](const QRect& r) { return r == top; }),
                  top)
            << "Up did not scroll back";
        focusInView("Up");
        EXPECT_TRUE(session.key(QStringLiteral("Next")));
        EXPECT_LE(extentsOf(session, QStringLiteral("More from Tavrel"),
                            [&](const QRect& r) { return r.y() <= top.y() - frame.height() / 2; })
                      .y(),
                  top.y() - frame.height() / 2)
            << "PageDown did not scroll a page";
        focusInView("PageDown");
        EXPECT_TRUE(session.key(QStringLiteral("Prior")));
        EXPECT_EQ(extentsOf(session, QStringLiteral("More from Tavrel"),
                            [&](const QRect& r) { return r == top; }),
                  top)
            << "PageUp did not scroll back";
        focusInView("PageUp");
        for (const char* key : {"End", "ctrl+End"}) {
            SCOPED_TRACE(key);
            // From a button: a drop-down or a field the focus moved to takes
            // End for itself.
            ASSERT_TRUE(moveFocusTo(session, QStringLiteral("More from Tavrel"),
                                    QStringLiteral("shift+Tab")));
            EXPECT_TRUE(session.key(QLatin1String(key)));
            const QRect share = extentsOf(session, QStringLiteral("Share CSV"), inView);
            EXPECT_TRUE(inView(share)) << "the end of the page is not in view: Share CSV at "
                                       << where(share) << ", the window at " << where(frame);
            focusInView(key);
            EXPECT_TRUE(session.key(QLatin1String(key[0] == 'E' ? "Home" : "ctrl+Home")));
            EXPECT_EQ(extentsOf(session, QStringLiteral("More from Tavrel"),
                                [&](const QRect& r) { return r == top; }),
                      top);
            focusInView(key[0] == 'E' ? "Home" : "ctrl+Home");
        }

        // A turn of the mouse wheel that leaves the focused control above the
        // window moves the focus into view too; Tab goes on from there and
        // the page stays where the wheel left it.
        ASSERT_TRUE(
            moveFocusTo(session, QStringLiteral("More from Tavrel"), QStringLiteral("shift+Tab")));
        // On Wayland the frame read is the window's own: where it lies on the
        // screen, only its pixels show.
        const QPoint centre =
            session.weston() ? session.weston()->outputOrigin(0) + session.drawnOnOutput(0).center()
                             : frame.center();
        EXPECT_TRUE(session.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
                                     QString::number(centre.y())}));
        EXPECT_TRUE(session.xdotool({QStringLiteral("click"), QStringLiteral("--repeat"),
                                     QStringLiteral("15"), QStringLiteral("--delay"),
                                     QStringLiteral("30"), QStringLiteral("5")}));
        const QRect scrolled = extentsOf(session, QStringLiteral("More from Tavrel"), outOfView);
        EXPECT_TRUE(outOfView(scrolled)) << "the wheel did not scroll the page";
        focusInView("the wheel");
        EXPECT_TRUE(session.key(QStringLiteral("Tab")));
        const auto landed = session.waitForFocus([&](const AccessibleNode& n) {
            return !named(n, QStringLiteral("More from Tavrel")) && frame.contains(n.extents);
        });
        ASSERT_TRUE(landed.has_value());
        EXPECT_TRUE(frame.contains(landed->extents))
            << "Tab after a scroll landed on \"" << text(landed->name) << "\" at "
            << where(landed->extents);
        EXPECT_TRUE(outOfView(extentsOf(session, QStringLiteral("More from Tavrel"), outOfView)))
            << "Tab after a scroll took the page back to the top";
    }

    EXPECT_TRUE(session.close()) << "exit code " << session.program().exitCode() << "\n"
                                 << session.program().readAllStandardError().toStdString();
}

// A sweep's responding rows exported as a user does it, on each desktop:
// Save CSV opens the save dialog in a window of its own, the path typed into
// it is where the file is written, and the file holds the rows.
TEST_P(KeyboardReaderOn, ASweepsRowsAreSavedWhereTheSaveDialogIsToldByKeys) {
    ReaderSession session(QSize(1280, 720), {}, GetParam());
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    const QString subnetField = QStringLiteral("IPv4 subnet / CIDR");
    ASSERT_TRUE(session.setFocus(subnetField, QStringLiteral("text")));
    ASSERT_TRUE(focusIsOn(session, subnetField));
    EXPECT_TRUE(session.retype(QStringLiteral("10.213.0.8/29")));
    EXPECT_TRUE(session.key(QStringLiteral("Return")));
    // One test host answers in this /29.
    const QString complete = QStringLiteral("Complete  •  10.213.0.8/29");
    const AccessibleTree swept = session.waitForTree([&](const AccessibleTree& nodes) {
        return std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& n) {
            return n.name.startsWith(complete) || n.text.startsWith(complete);
        });
    });
    ASSERT_TRUE(std::any_of(swept.begin(), swept.end(),
                            [&](const AccessibleNode& n) {
                                return n.name.startsWith(complete) || n.text.startsWith(complete);
                            }))
        << "the sweep did not end:\n"
        << vx::test::describe(swept).toStdString();

    ASSERT_TRUE(moveFocusTo(session, QStringLiteral("Save CSV")));
    EXPECT_TRUE(session.key(QStringLiteral("Return")));
    ASSERT_TRUE(session.waitForKeyboardElsewhere()) << "Return opened no save dialog";
    // The dialog opens with its file name chosen: typed over, it names the
    // whole path.
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("sweep.csv"));
    EXPECT_TRUE(session.retype(path));
    EXPECT_TRUE(session.key(QStringLiteral("Return")));
    QDeadlineTimer deadline(30000);
    QFile file(path);
    while (!file.exists() && !deadline.hasExpired())
        QThread::msleep(100);
    // The writer may still be at it: wait for the last line's end.
    QByteArray bytes;
    while (!deadline.hasExpired()) {
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
            file.close();
        }
        if (bytes.endsWith("\r\n"))
            break;
        QThread::msleep(100);
    }
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"IP address\",\"Device name\","))
        << "no file saved at " << text(path) << ": " << bytes.left(200).toStdString();
    const QList<QByteArray> lines = bytes.mid(3).split('\n');
    // The heading, the one responding host, and the end of the last line.
    ASSERT_EQ(lines.size(), 3) << bytes.toStdString();
    EXPECT_TRUE(lines[1].startsWith("\"10.213.0.10\",")) << lines[1].toStdString();
    EXPECT_TRUE(focusIsOn(session, QStringLiteral("Save CSV")));
    EXPECT_TRUE(session.close()) << session.program().readAllStandardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Desktops, KeyboardReaderOn,
                         testing::Values(vx::test::Desktop::X11, vx::test::Desktop::Wayland),
                         [](const auto& info) { return vx::test::desktopName(info.param); });

// A large screen draws the window and its text larger, with or without a
// scale of the desktop's own; the window still fits the screen.
TEST(KeyboardReader, OnALargeScreenTheWindowAndItsTextGrowWithIt) {
    const struct {
        const char* what;
        const char* scale; // QT_SCALE_FACTOR, none when empty
    } cases[] = {{"2560x1440", ""}, {"2560x1440 with QT_SCALE_FACTOR=2", "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment extra;
        if (*c.scale)
            extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QLatin1String(c.scale));
        ReaderSession session(QSize(2560, 1440), extra);
        if (session.machineLacksDisplay())
            GTEST_SKIP() << session.failure().toStdString();
        ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
        const QRect frame = session.frame();
        EXPECT_TRUE(QRect(0, 0, 2560, 1440).contains(frame))
            << "the window " << where(frame) << " fits the screen";
        EXPECT_GE(frame.width(), 1180 * 14 / 10)
            << "the window " << where(frame) << " did not grow with the screen";
        EXPECT_GE(frame.height(), 860 * 14 / 10)
            << "the window " << where(frame) << " did not grow with the screen";
        // The program measures its window in the units it draws in: the
        // window's pixels on the screen per unit are how much larger its
        // text and controls are drawn than on a screen of common size.
        const AccessibleTree tree = session.waitForTree([](const AccessibleTree& nodes) {
            return nodes.size() > 1 && nodes[1].role == QStringLiteral("frame") &&
                   !nodes[1].extents.isEmpty();
        });
        ASSERT_GT(tree.size(), 1);
        const QRect units = tree[1].extents;
        ASSERT_FALSE(units.isEmpty());
        const double density = double(frame.width()) / units.width();
        EXPECT_GE(density, 1.4)
            << "the window " << where(frame) << " is drawn at " << density
            << " pixels a unit: its text is as small as on a screen of common size";
        EXPECT_TRUE(session.close()) << session.program().readAllStandardError().toStdString();
    }
}

// On Wayland the compositor scales, not the program, and it picks the output
// only as it shows the window: a window it opens on the larger of two outputs
// takes the described frame there, drawn pixel for pixel, and the page is laid
// out to that frame, its panels inside it and centred.
TEST(KeyboardReader, OnWaylandAWindowOpenedOnTheLargerOfTwoOutputsIsLaidOutToItsFrame) {
    ReaderSession session(QList<QSize>{QSize(1280, 720), QSize(2560, 1440)}, 1);
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    const QList<QString> panels{QStringLiteral("Your network"), QStringLiteral("Ping a Host"),
                                QStringLiteral("Discover your subnet")};
    const QSize described(1180, 860);
    const AccessibleTree tree = session.waitForTree([&](const AccessibleTree& nodes) {
        return nodes.size() > 1 && nodes[1].extents.size() == described &&
               std::all_of(panels.begin(), panels.end(), [&](const QString& name) {
                   return std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& n) {
                       return named(n, name) && n.role == QStringLiteral("push button") &&
                              !n.extents.isEmpty();
                   });
               });
    });
    ASSERT_GT(tree.size(), 1);
    // The window is created before the compositor says where it goes: a
    // frame fitted to the smaller output's room stays that small.
    const QRect frame = tree[1].extents;
    EXPECT_EQ(frame.size(), described)
        << "the window " << where(frame) << " is not the described frame";
    EXPECT_TRUE(session.drawnOnOutput(0).isNull()) << "the window is on the smaller output";
    // Qt draws its own decoration around the frame: a title bar above,
    // thin borders on the other sides.
    const QRect drawn = session.drawnOnOutput(1);
    EXPECT_TRUE(drawn.width() >= frame.width() && drawn.width() <= frame.width() + 20 &&
                drawn.height() >= frame.height() && drawn.height() <= frame.height() + 50)
        << "the window is drawn " << where(drawn) << " on the output for a frame of "
        << where(frame) << ": drawn at a scale of the program's own";
    for (const QString& name : panels) {
        SCOPED_TRACE(text(name));
        const auto header = std::find_if(tree.begin(), tree.end(), [&](const AccessibleNode& n) {
            return named(n, name) && n.role == QStringLiteral("push button");
        });
        ASSERT_NE(header, tree.end()) << vx::test::describe(tree).toStdString();
        EXPECT_TRUE(frame.left() <= header->extents.left() &&
                    header->extents.right() <= frame.right())
            << "the header " << where(header->extents) << " is clipped by the frame "
            << where(frame);
        EXPECT_LE(std::abs((header->extents.left() - frame.left()) -
                           (frame.right() - header->extents.right())),
                  2)
            << "the header " << where(header->extents) << " is not centred in the frame "
            << where(frame);
    }
    EXPECT_TRUE(session.close()) << session.program().readAllStandardError().toStdString();
}

} // namespace
