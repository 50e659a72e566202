/*
 * Drives the application window through AppHarness and checks the home screen both by what its QML
 * items show and by the C++ state objects behind them. Each test builds its own harness, calls
 * start(), looks items up by name and then acts on them with clicks, keys, lifecycle reports or
 * scripted ICMP answers. Results come back as item properties, state values and the calls a fake
 * has recorded. What arrives on a later turn of the event loop is awaited with test::waitUntil
 * before the checks that rest on it. The captured warnings are shared at file level, so the test
 * that reads them clears them first.
 */
#include "app_harness.h"
#include "core/icmp_channel.h"
#include "fake_icmp_host.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace vx;
using test::AppHarness;

namespace {

// A missing item gives a marker such as "<missing countsLine>" instead of an empty string, so a
// failed comparison names the item and a lost item cannot match an expected empty text.
QString textOf(const AppHarness& app, const char* name) {
    QObject* item = app.find(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

QObject* panel(const AppHarness& app, const char* name) {
    return app.find(name);
}

TEST(HomeScreen, AFreshStartShowsTheLayoutWordForWord) {
    AppHarness app;
    app.start();
    SweepState* sweep = app.sweep();
    SubnetTargetState* target = app.subnetTarget();
    // ASSERT leaves the test here; EXPECT would go on and dereference a null pointer below.
    ASSERT_TRUE(sweep && target);

    EXPECT_EQ(textOf(app, "appTitle"), QStringLiteral("Vexalon"));
    EXPECT_EQ(textOf(app, "tagline"), QStringLiteral("VX  •  Free. Local. Yours."));
    EXPECT_EQ(textOf(app, "statusLine"), QStringLiteral("Ready"));
    EXPECT_EQ(textOf(app, "countsLine"),
              QStringLiteral("Checked 0 / 0 · Responded 0 · No ICMP response 0 · Errors 0"));
    EXPECT_EQ(target->subnetText(), QString());
    EXPECT_EQ(sweep->scanStatus(), QStringLiteral("Ready"));
    EXPECT_FALSE(sweep->scanning());
    EXPECT_EQ(target->loadSequence(), 1) << "set-up loads the target once";

    // The texts are UTF-8 bytes, and one subtitle holds a bullet, so they are compared through
    // QString::fromUtf8 rather than fromLatin1.
    struct Panel {
        const char* name;
        const char* title;
        const char* subtitle;
        bool expanded;
    };
    const Panel panels[] = {
        {"networkPanel", "Your network", "Local interface, IP, subnet, gateway, DHCP and DNS",
         false},
        {"hostPingPanel", "Ping a Host", "IPv4 address or FQDN • ICMP only", false},
        {"sweepPanel", "Discover your subnet",
         "Check addresses, review device details, and export results.", true},
    };
    // Starts below zero so that a first panel at y = 0 passes the strict comparison; from then on
    // each panel must lie lower than the one before it.
    qreal previousY = -1;
    for (const Panel& p : panels) {
        SCOPED_TRACE(p.name);
        auto* item = qobject_cast<QQuickItem*>(panel(app, p.name));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->property("title").toString(), QString::fromUtf8(p.title));
        EXPECT_EQ(item->property("subtitle").toString(), QString::fromUtf8(p.subtitle));
        EXPECT_EQ(item->property("expanded").toBool(), p.expanded);
        EXPECT_GT(item->y(), previousY) << "panels stand in their order";
        previousY = item->y();
        // The search starts at the panel because the name panelTitle recurs in every panel of the
        // list.
        auto* title = item->findChild<QQuickItem*>(QStringLiteral("panelTitle"));
        ASSERT_NE(title, nullptr);
        // Accessible is an attached property, which a plain property() call does not reach.
        // QQmlProperty resolves the attached name through the item's own QML context.
        EXPECT_EQ(
            QQmlProperty::read(title, QStringLiteral("Accessible.role"), qmlContext(title)).toInt(),
            static_cast<int>(QAccessible::Heading));
    }

    EXPECT_EQ(textOf(app, "firstNotice"),
              QStringLiteral(
                  "No ICMP response does not mean a device is offline. Names come only from "
                  "configured local hosts-file aliases on desktop; other names are unavailable. "
                  "CSV includes metadata sources, timestamps, and partial-scan status."));
    EXPECT_EQ(
        textOf(app, "secondNotice"),
        QStringLiteral(
            "No ads, accounts, subscriptions, analytics or automatic uploads. Subnet discovery "
            "performs no DNS lookups. Ping a Host resolves only a hostname you explicitly enter "
            "through your OS resolver. Results stay in memory until you export. Share CSV opens "
            "the system menu so you can choose an email or messaging app; available attachments "
            "depend on that app. Sharing may transfer the file off this device. Temporary share "
            "copies become eligible for cleanup after 24 hours on a later share; native share "
            "caches may last until the next share or OS cleanup. Saved files and recipient copies "
            "follow their own backup policies."));
    app.screenshot(QStringLiteral("home-offscreen.png"));
}

// The tests draw with the software renderer, as a machine without OpenGL
// does. The filled buttons' fill must be drawn there: the style's raised
// look is a shader effect that hid the whole Scan subnet button.
TEST(HomeScreen, TheFilledButtonIsDrawnByTheSoftwareRenderer) {
    AppHarness app;
    app.start();
    auto* scan = app.find<QQuickItem>("scanButton");
    ASSERT_NE(scan, nullptr);
    // The spy exists before the update is asked for, so the signal of that frame cannot slip past
    // it.
    QSignalSpy drawn(&app.window, &QQuickWindow::frameSwapped);
    app.window.update();
    drawn.wait(1000);
    // Maps the button to window coordinates; toAlignedRect then rounds outwards to whole pixels.
    // The crop takes scene units for image pixels, which holds at a device pixel ratio of 1.
    const QRectF area = scan->mapRectToScene(QRectF(0, 0, scan->width(), scan->height()));
    const QImage image = app.window.grabWindow().copy(area.toAlignedRect());
    // Compared exactly, so pixels of the label and blended edge pixels do not count as fill.
    const QColor fill(0x28, 0xDB, 0xC5);
    int filled = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            filled += image.pixelColor(x, y) == fill ? 1 : 0;
    // More than a quarter must be fill: for a 160 by 40 button that is over 1600 of 6400 pixels,
    // which leaves room for the label and rounded corners. An empty crop fails too, as 0 is not
    // greater than 0.
    EXPECT_GT(filled, image.width() * image.height() / 4) << "the button's fill is not drawn";
}

TEST(HomeScreen, PanelsCollapseAndExpandFromTheirHeader) {
    AppHarness app;
    app.start();
    auto* network = qobject_cast<QQuickItem*>(panel(app, "networkPanel"));
    ASSERT_NE(network, nullptr);
    auto* header = network->findChild<QQuickItem*>(QStringLiteral("panelHeader"));
    ASSERT_NE(header, nullptr);
    // The network panel starts collapsed, so the first click opens it and the second must close it
    // again.
    app.click(header);
    EXPECT_TRUE(network->property("expanded").toBool());
    app.click(header);
    EXPECT_FALSE(network->property("expanded").toBool());
}

TEST(HomeScreen, EachPanelHeaderShowsKeyboardFocus) {
    AppHarness app;
    app.start();
    for (const char* name : {"sweepPanel", "hostPingPanel", "networkPanel"}) {
        SCOPED_TRACE(name);
        auto* item = qobject_cast<QQuickItem*>(panel(app, name));
        ASSERT_NE(item, nullptr);
        auto* header = item->findChild<QQuickItem*>(QStringLiteral("panelHeader"));
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(test::showsKeyboardFocus(app.window, header));
    }
}

TEST(HomeScreen, LeavingTheForegroundCancelsASweepAndInactiveDoesNot) {
    // A new harness for each leaving state, so the load count starts from 1 again and no cancelled
    // sweep is carried over.
    for (const LifecycleState leaving :
         {LifecycleState::Hidden, LifecycleState::Paused, LifecycleState::Detached}) {
        SCOPED_TRACE(static_cast<int>(leaving));
        AppHarness app;
        app.start();
        SweepState* sweep = app.sweep();
        SubnetTargetState* target = app.subnetTarget();
        ASSERT_TRUE(sweep && target);
        LifecycleSource& lifecycle = app.view->lifecycle();
        // The test keeps its own reference to the token it hands to the sweep, which lets it see
        // the cancellation from outside.
        auto token = std::make_shared<Cancellation>();
        sweep->beginSweep(Subnet::parse(QStringLiteral("10.0.0.0/24")), token);
        EXPECT_EQ(sweep->scanStatus(), QStringLiteral("In progress"));

        // Inactive must leave the token alone, and the return from it must not reload the target
        // under a running sweep.
        lifecycle.report(LifecycleState::Inactive);
        EXPECT_FALSE(token->isCancelled());
        lifecycle.report(LifecycleState::Resumed);
        EXPECT_EQ(target->loadSequence(), 1) << "no reload while a sweep runs";

        lifecycle.report(leaving);
        EXPECT_TRUE(token->isCancelled());
        // No probe runs here: the test plays the runner itself. Leaving the foreground marks the
        // token but does not end the sweep; the row stands for a partial result, and finishSweep()
        // then settles the status from the cancelled token.
        sweep->appendRow(ScanRow(QStringLiteral("10.0.0.1"), ProbeStatus::IcmpReply));
        sweep->finishSweep();
        EXPECT_EQ(sweep->scanStatus(), QStringLiteral("Cancelled — partial results"));
        EXPECT_EQ(textOf(app, "statusLine"),
                  QStringLiteral("Cancelled — partial results  •  10.0.0.0/24  •  Live data"));

        // The sweep has finished by now, so this return does reload the target: the count goes
        // from 1 to 2.
        lifecycle.report(LifecycleState::Resumed);
        EXPECT_EQ(target->loadSequence(), 2) << "back in the foreground with no sweep: reload";
        EXPECT_EQ(sweep->scanStatus(), QStringLiteral("Cancelled — partial results"))
            << "a cancelled sweep is not resumed";
    }
}

TEST(HomeScreen, ThePageGoingAwayStopsItsSweep) {
    // Declared outside the block so that it outlives the harness. The sweep is not finished or
    // cancelled by hand, so what cancels the token is the destruction of the harness at the
    // closing brace.
    auto token = std::make_shared<Cancellation>();
    {
        AppHarness app;
        app.start();
        app.sweep()->beginSweep(Subnet::parse(QStringLiteral("10.0.0.0/30")), token);
    }
    EXPECT_TRUE(token->isCancelled());
}

// At file level because qInstallMessageHandler takes a plain function pointer, which cannot carry
// a list of its own.
QStringList capturedWarnings;
// While this is installed it replaces normal output: a message that is not a matching warning is
// dropped.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg && message.contains(QStringLiteral("threw an error")))
        capturedWarnings << message;
}

TEST(HomeScreen, AFailingServiceRegistrationPrintsOneLineAndTheScreenStillShows) {
    AppHarness app(AppHarness::Options{.registerUrlOpener = false});
    capturedWarnings.clear();
    // In place only around start(), so the count below covers start-up alone. The previous handler
    // goes back before the first assertion, since an early return would otherwise leave this one
    // installed for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    app.start();
    qInstallMessageHandler(previous);

    // ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(capturedWarnings.size(), 1);
    EXPECT_EQ(
        capturedWarnings.front(),
        QStringLiteral("`url_opener` threw an error: the host registered no service under "
                       "\"url_opener\". The app may not function as expected until you remove "
                       "this service from the project's dependencies."));
    // One failed registration must not stop the others: the file dialogs and the temporary
    // directory are set while the link opener stays null.
    AppEnvironment* environment = app.environment();
    ASSERT_NE(environment, nullptr);
    EXPECT_NE(environment->fileDialogs, nullptr);
    EXPECT_NE(environment->temporaryDirectory, nullptr);
    EXPECT_EQ(environment->urlOpener, nullptr);
    EXPECT_EQ(textOf(app, "statusLine"), QStringLiteral("Ready"));

    // The feature that needs the missing service fails when used, with its notice.
    auto* button = app.find<QQuickItem>("moreFromButton");
    ASSERT_NE(button, nullptr);
    app.click(button);
    auto* privacy = app.find<QQuickItem>("linkRow0");
    // The row may not exist or not be shown yet. The lambda checks the pointer, so a missing row
    // ends as a failed wait and not as a crash.
    ASSERT_TRUE(test::waitUntil([&] { return privacy && privacy->isVisible(); }));
    app.click(privacy);
    QObject* notice = app.find("notice");
    EXPECT_TRUE(test::waitUntil([&] { return notice->property("visible").toBool(); }));
}

TEST(HomeScreen, MoreFromDialogListsTheLinksAndReportsAFailedOpen) {
    AppHarness app;
    app.start();
    auto* button = app.find<QQuickItem>("moreFromButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(
        QQmlProperty::read(button, QStringLiteral("ToolTip.text"), qmlContext(button)).toString(),
        QStringLiteral("More from Tavrel"));
    app.click(button);
    // Fails when Close takes the focus only as the opening animation ends.
    EXPECT_TRUE(app.keepsAKeyPressedWhileOpening("moreFromDialog", "closeButton", "linkRow4"));
    QObject* dialog = app.find("moreFromDialog");
    ASSERT_NE(dialog, nullptr);
    // A popup's opened turns true when its opening transition has ended, while visible is already
    // true during it.
    ASSERT_TRUE(test::waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("More from Tavrel"));
    // Drawn in the dark theme of the page it stands over.
    auto* background = dialog->property("background").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    EXPECT_LT(background->property("color").value<QColor>().lightnessF(), 0.3);

    const char* labels[] = {"Privacy policy", "Lanternfall — Android beta (approved testers)",
                            "Lanternfall — iPhone / iOS (coming soon)", "tavrel.example",
                            "lanternfall.example"};
    for (int i = 0; i < 5; ++i) {
        // The QByteArray behind constData() is a temporary that lives to the end of the full
        // expression, so the pointer is valid for the whole find() call.
        auto* row = app.find<QQuickItem>(QStringLiteral("linkRow%1").arg(i).toLatin1().constData());
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->property("text").toString(), QString::fromUtf8(labels[i]));
        // Row 2 is the link marked as coming soon: it is listed but disabled, and carries no open
        // symbol.
        EXPECT_EQ(row->isEnabled(), i != 2);
        auto* symbol = row->findChild<QQuickItem*>(QStringLiteral("openSymbol"));
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->isVisible(), i != 2);
    }
    // Guards the end of the list: a sixth link would have this name.
    EXPECT_EQ(app.find("linkRow5"), nullptr);

    // The disabled row does nothing.
    app.click(app.find<QQuickItem>("linkRow2"));
    // That nothing happens cannot be awaited, so a short fixed wait gives a stray open time to
    // show up.
    QTest::qWait(50);
    EXPECT_TRUE(app.urlOpener->opened.empty());

    // No browser: the notice shows for 4 seconds and the dialog stays open.
    app.urlOpener->behaviour = test::FakeUrlOpener::Behaviour::Refuses;
    app.click(app.find<QQuickItem>("linkRow0"));
    QObject* notice = app.find("notice");
    ASSERT_TRUE(test::waitUntil([&] { return notice->property("visible").toBool(); }));
    // Starts when the wait has noticed the notice, a little after it appeared, so the measured
    // time falls short of 4 seconds. The 3800 ms bound leaves 200 ms for that, and the 6000 ms
    // wait is the upper limit.
    QElapsedTimer shown;
    shown.start();
    // The fake records a refused link as well, so this open counts as the first.
    ASSERT_EQ(app.urlOpener->opened.size(), 1u);
    EXPECT_EQ(app.urlOpener->opened.front().host(), QStringLiteral("tavrel.example"));
    EXPECT_EQ(textOf(app, "noticeText"),
              QStringLiteral(
                  "Could not open the link. Check that a browser is available and try again."));
    EXPECT_TRUE(dialog->property("opened").toBool());
    ASSERT_TRUE(test::waitUntil([&] { return !notice->property("visible").toBool(); }, 6000));
    EXPECT_GE(shown.elapsed(), 3800);

    // A link that opens shows nothing; Close closes without opening anything.
    app.urlOpener->behaviour = test::FakeUrlOpener::Behaviour::Opens;
    app.click(app.find<QQuickItem>("linkRow3"));
    // The refused link and this one make two; the last check of the test finds the same two, so
    // Close added none.
    ASSERT_TRUE(test::waitUntil([&] { return app.urlOpener->opened.size() == 2; }));
    QTest::qWait(50);
    EXPECT_FALSE(notice->property("visible").toBool());
    app.click(app.find<QQuickItem>("closeButton"));
    // visible turns false only after the closing transition, so this waits until the dialog has
    // really gone.
    EXPECT_TRUE(test::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(app.urlOpener->opened.size(), 2u);
}

// Where an item lies against the window: all of it inside, or not.
bool wholeInWindow(const QQuickWindow& window, const QQuickItem* item) {
    // Only the vertical edges are compared, as the page scrolls up and down. In a window 720 high,
    // an item from 700 to 730 does not count as whole.
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return item->isVisible() && area.top() >= 0 && area.bottom() <= window.height();
}

// Fails while Scan subnet on a laptop's screen leaves the sweep's progress
// and counts below the fold, and while rows arriving pull back a user who
// scrolled away from them.
TEST(HomeScreen, ASweepThatStartsShowsItsProgressAndLeavesAUserWhoScrollsAway) {
    for (const int height : {720, 800}) {
        SCOPED_TRACE(height);
        AppHarness app;
        // Resized before start(), so the first layout is made at the tested height.
        app.window.resize(1280, height);
        app.start();
        SweepState* sweep = app.sweep();
        ASSERT_NE(sweep, nullptr);
        // Declared after the harness and so destroyed before it, while the messenger it was given
        // still exists.
        test::FakeIcmpHost host(&app.view->messenger(), QString(icmp_channel::name));
        // Slows the answers so that the sweep is still running when the checks below scroll the
        // page and count rows.
        host.delayMs = 60;
        host.script = [](const QString& ip) {
            return ip.section(QLatin1Char('.'), 3).toInt() % 2 == 1
                       ? test::FakeIcmpHost::reply("ICMP reply", 1.0)
                       : test::FakeIcmpHost::reply("No ICMP response");
        };
        auto* scroller = app.find<QQuickItem>("pageScroller");
        auto* scan = app.find<QQuickItem>("scanButton");
        auto* field = app.find<QQuickItem>("subnetField");
        auto* progress = app.find<QQuickItem>("progressBar");
        auto* counts = app.find<QQuickItem>("countsLine");
        ASSERT_TRUE(scroller && scan && field && progress && counts);
        QTest::qWait(100); // the layout of the first frame
        ASSERT_TRUE(wholeInWindow(app.window, scan) && wholeInWindow(app.window, field))
            << "Scan subnet is not in view at the start";
        // The progress bar comes under the status line: below the fold here.
        auto* status = app.find<QQuickItem>("statusLine");
        ASSERT_NE(status, nullptr);
        // Guards the test itself: if the progress bar already fitted under the status line, the
        // later check would pass without any scrolling. With the status line ending at 715 and a
        // bar 8 high, 723 lies beyond a 720 window.
        ASSERT_GT(status->mapToScene(QPointF(0, status->height())).y() + progress->height(),
                  app.window.height())
            << "nothing to scroll to at this size";
        test::typeInto(app.window, field, QStringLiteral("10.1.2.0/24"));
        app.click(scan);
        ASSERT_TRUE(sweep->scanning());

        // Once the layout has placed Cancel beside Scan subnet, and a moment on.
        auto* cancel = app.find<QQuickItem>("cancelButton");
        ASSERT_NE(cancel, nullptr);
        // An item the layout has not placed yet sits at x = 0, so a positive x shows that Cancel
        // has its place.
        ASSERT_TRUE(test::waitUntil([&] { return cancel->isVisible() && cancel->x() > 0; }));
        QTest::qWait(100);
        EXPECT_TRUE(wholeInWindow(app.window, progress) && wholeInWindow(app.window, counts))
            << "the progress and counts are out of view";
        EXPECT_TRUE(test::waitUntil([&] { return app.window.activeFocusItem() == cancel; }))
            << "Cancel has not the focus, as before";
        EXPECT_TRUE(wholeInWindow(app.window, cancel));

        // Home takes the page back to its top, as a user reading the header
        // does; the rows that arrive then leave it there.
        QTest::keyClick(&app.window, Qt::Key_Home);
        // Read straight after the key, so the jump to the top must be immediate and not animated.
        ASSERT_EQ(scroller->property("contentY").toReal(), 0)
            << "Home did not scroll the page back to the top";
        const int rowsBefore = sweep->rowCount();
        // Counted from the rows present now: with 10 there, it waits for 58. Enough rows arrive to
        // push the page, yet the /24 has addresses left, which the next check confirms.
        ASSERT_TRUE(test::waitUntil([&] { return sweep->rowCount() >= rowsBefore + 48; }));
        ASSERT_TRUE(sweep->scanning()) << "the sweep ended before rows arrived";
        EXPECT_EQ(scroller->property("contentY").toReal(), 0) << "the user was pulled back";
        // Shows that the page really is away from the progress bar, so an unmoved contentY means
        // something.
        EXPECT_FALSE(wholeInWindow(app.window, progress));
        // Ends the sweep and waits for it before the fake host and the harness are destroyed, so
        // no echo is left under way.
        sweep->cancel();
        ASSERT_TRUE(test::waitUntil([&] { return !sweep->scanning(); }));
    }
}

} // namespace
