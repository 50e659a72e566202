// The real program as a keyboard-only user drives it and a screen reader
// hears it: key presses on a real X server, everything read from outside the
// process over the accessibility bus.
#include "qt_printers.h"

#include <gtest/gtest.h>

// Last: the X11 headers define macros that Qt's and gtest's headers trip over.
#include "reader_session.h"

namespace {

using vx::test::AccessibleNode;
using vx::test::ReaderEvents;
using vx::test::ReaderSession;

TEST(KeyboardReader, TabMovesTheFocusToANamedControlAndTheReaderHearsIt) {
    ReaderSession session;
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    ReaderEvents events(session);
    ASSERT_TRUE(events.listening());

    ASSERT_TRUE(session.key(QStringLiteral("Tab")));
    const std::optional<AccessibleNode> focus =
        session.waitForFocus([](const AccessibleNode& node) { return !node.name.isEmpty(); });
    ASSERT_TRUE(focus.has_value()) << "Tab gave no control the focus";
    EXPECT_FALSE(focus->name.isEmpty()) << focus->role.toStdString() << " has no name";
    const auto heard = events.waitFor([&](const QJsonObject& event) {
        return event.value("type").toString() == QStringLiteral("object:state-changed:focused") &&
               event.value("detail1").toInt() == 1 && event.value("name").toString() == focus->name;
    });
    EXPECT_TRUE(heard.has_value()) << "the reader was not told of the focus:\n"
                                   << events.describeHeard().toStdString();
    EXPECT_TRUE(session.close()) << "exit code " << session.program().exitCode() << "\n"
                                 << session.program().readAllStandardError().toStdString();
}

} // namespace
