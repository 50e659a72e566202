/*
 * Drives a small QML scene in a shown, active window to check how Return and Enter press buttons
 * and where the keyboard focus goes when a focused button is disabled or hidden. Each test gets a
 * fresh fixture, so click counts start at zero and no focus carries over between tests. A test
 * gives a control the focus, sends key events to the window or changes a control's state, then
 * reads the counters or the window's active focus item. Focus moves made by the keeper are waited
 * for, because they need not have happened when the state change returns.
 */
#include "controls/focus_keeper.h"
#include "controls/return_presses_button.h"
#include "test_support.h"

#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace vx;

namespace {

// Four buttons and a text field in Tab order, each counting what it was given.
// Importing the app's module registers FocusHandOver.
constexpr char kScene[] = R"(
import QtQuick
import QtQuick.Controls.Basic
import Vexalon.Controls
Column {
    component CountingButton: Button {
        property int clicks: 0
        onClicked: clicks++
    }
    CountingButton { objectName: "first"; text: "First" }
    CountingButton { objectName: "scan"; text: "Scan" }
    CountingButton { objectName: "other"; text: "Other" }
    CountingButton { objectName: "cancel"; text: "Cancel" }
    TextField {
        objectName: "field"
        property int accepted: 0
        onAccepted: accepted++
    }
}
)";

// The scene in a real, active offscreen window, with both elements placed as
// the application object places them.
class FocusScene : public ::testing::Test {
  protected:
    void SetUp() override {
        engine.addImportPath(QStringLiteral("qrc:/")); // where the app's module is compiled in
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("file:///focus_keeping/Scene.qml")));
        // The unique_ptr owns the scene, since setParentItem below sets only the visual parent. A
        // fatal failure in SetUp, such as a QML error here, keeps the test body from running.
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        root->setParentItem(window.contentItem());
        // Both helpers get the window before it is shown, so they are in place when it opens and
        // becomes active; the start focus test depends on that.
        returnKey.setWindow(&window);
        keeper.setWindow(&window);
        window.resize(300, 300);
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QQuickItem* item(const char* name) const {
        return root->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    // Passing true creates the attached object on first use, which is needed because the scene
    // itself never sets one.
    FocusHandOver* handOver(const char* name) const {
        return qobject_cast<FocusHandOver*>(
            qmlAttachedPropertiesObject<FocusHandOver>(item(name), true));
    }
    int count(const char* name, const char* property) const {
        return item(name)->property(property).toInt();
    }

    // Sending to the window rather than to an item lets the key take the window's own route to the
    // focused control. sendEvent delivers synchronously, so callers can read the counters straight
    // after.
    void sendKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                 bool autoRepeat = false) {
        QKeyEvent event(type, key, modifiers,
                        key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"),
                        autoRepeat);
        QCoreApplication::sendEvent(&window, &event);
    }

    // Focus as Tab gives it.
    void focus(const char* name) {
        // The reason matters as well as the focus: Tab counts as keyboard focus, which makes a
        // control show its focus ring.
        item(name)->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_EQ(window.activeFocusItem(), item(name));
    }

    bool focusComesTo(const char* name) {
        return test::waitUntil([&] { return window.activeFocusItem() == item(name); }, 2000);
    }

    // Members are destroyed in reverse order, so the helpers go before the window they were given,
    // and the scene goes before both the window and the engine that created it.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    ReturnPressesButton returnKey;
    FocusKeeper keeper;
};

using ReturnPressesButtonTest = FocusScene;

TEST_F(ReturnPressesButtonTest, ReturnAndEnterClickTheFocusedButtonOnceEvenWhenHeld) {
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        int repeats; // auto-repeated presses while held
        int clicks;
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, 0, 1},
        {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, 0, 1},
        {"Return held", Qt::Key_Return, Qt::NoModifier, 5, 1},
        {"Ctrl+Return is left to others", Qt::Key_Return, Qt::ControlModifier, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        focus("scan");
        // The scene is shared by the cases, so clicks are measured as a difference: after three
        // cases with one click each, the Ctrl+Return case starts at 3 and must still read 3.
        const int before = count("scan", "clicks");
        sendKey(QEvent::KeyPress, c.key, c.modifiers);
        for (int i = 0; i < c.repeats; ++i)
            sendKey(QEvent::KeyPress, c.key, c.modifiers, true);
        sendKey(QEvent::KeyRelease, c.key, c.modifiers);
        EXPECT_EQ(count("scan", "clicks") - before, c.clicks);
        EXPECT_EQ(window.activeFocusItem(), item("scan")) << "the focus stays on the button";
    }
}

TEST_F(ReturnPressesButtonTest, ReturnInATextFieldGoesToTheFieldAndClicksNothing) {
    focus("field");
    sendKey(QEvent::KeyPress, Qt::Key_Return);
    sendKey(QEvent::KeyRelease, Qt::Key_Return);
    EXPECT_EQ(count("field", "accepted"), 1);
    for (const char* button : {"first", "scan", "other", "cancel"})
        EXPECT_EQ(count(button, "clicks"), 0) << button;
}

using FocusKeeperTest = FocusScene;

TEST_F(FocusKeeperTest, ADisabledOrHiddenFocusedButtonHandsTheFocusOverAndTakesItBackAfter) {
    struct Case {
        const char* what;
        const char* handOver; // FocusHandOver.to on Scan, or none
        bool handOverUsable;
        const char* standIn;
    };
    const Case cases[] = {
        {"to its hand-over", "cancel", true, "cancel"},
        {"no hand-over: to the control before it", nullptr, true, "first"},
        {"its hand-over disabled too: to the control before it", "cancel", false, "first"},
    };
    for (const char* state : {"enabled", "visible"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", without " + state);
            // Passing null clears the hand-over left by the case before, which would otherwise
            // still send the focus to cancel.
            handOver("scan")->setTo(c.handOver ? item(c.handOver) : nullptr);
            item("cancel")->setEnabled(c.handOverUsable);
            focus("scan");
            // Setting the property by name lets one body cover both ways of losing the focus,
            // giving two states times three cases, or six runs.
            item("scan")->setProperty(state, false);
            EXPECT_TRUE(focusComesTo(c.standIn));
            item("scan")->setProperty(state, true);
            EXPECT_TRUE(focusComesTo("scan"));
            item("cancel")->setEnabled(true);
        }
    }
}

TEST_F(FocusKeeperTest, AButtonDisabledForAMomentGetsTheFocusBackWithoutItVisitingAnother) {
    focus("scan");
    QList<QQuickItem*> visited;
    // Declared after the list, so it is destroyed first and breaks the connection before the list
    // the lambda writes to is gone.
    QObject watching; // ends the record with the test
    QObject::connect(&window, &QQuickWindow::activeFocusItemChanged, &watching,
                     [&] { visited << window.activeFocusItem(); });
    item("scan")->setEnabled(false);
    QTest::qWait(150);
    item("scan")->setEnabled(true);
    EXPECT_TRUE(focusComesTo("scan"));
    EXPECT_FALSE(visited.contains(item("first")) || visited.contains(item("other")))
        << "the focus visited another control while the button was disabled for a moment";
}

TEST_F(FocusKeeperTest, TheFocusStaysWhereTheUserMovedItFromTheStandIn) {
    handOver("scan")->setTo(item("cancel"));
    focus("scan");
    item("scan")->setEnabled(false);
    ASSERT_TRUE(focusComesTo("cancel"));
    focus("other");
    item("scan")->setEnabled(true);
    // A move that must not happen cannot be polled for, so the test gives a late return to scan
    // 100 ms to show itself.
    QTest::qWait(100);
    EXPECT_EQ(window.activeFocusItem(), item("other"));
}

using StartFocusTest = FocusScene;

// A window that opens with nothing focused leaves a screen reader with
// nothing to say until Tab: the first control takes the focus, without the
// focus ring a key would show.
TEST_F(StartFocusTest, TheFirstControlHasTheFocusWhenTheWindowOpens) {
    // Nothing here asks for the focus, so it must come from opening the window. This check is
    // fatal because an unfocused button would pass the focus ring check below without proving
    // anything.
    ASSERT_TRUE(focusComesTo("first"))
        << "the focus is on "
        << (window.activeFocusItem() ? window.activeFocusItem()->objectName().toStdString()
                                     : std::string("nothing"));
    EXPECT_FALSE(item("first")->property("visualFocus").toBool());
}

} // namespace
