/*
 * Tests the desktop host's window at three levels. Tables check the plain functions first: the
 * title read from JSON, the parsing of a described frame, its fitting into a screen and the
 * drawing density. The `LoadedWindow` tests then load and show a real `MainWindow`, wait for its
 * root item and look at its geometry, title and method channels, and at what becomes of running
 * work when it is hidden or destroyed. The last test swaps the offscreen platform's screen
 * configuration at run time and checks the scale the screens get.
 */
#include "core/icmp_channel.h"
#include "core/network_channel.h"
#include "host/desktop/main_window.h"
#include "host/network/network_snapshot.h"
#include "platform/method_channel.h"
#include "sweep/sweep_state.h"
#include "test_support.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <qpa/qplatformnativeinterface.h>

using namespace vx;
using namespace vx::host;

namespace {

// Only a string under CFBundleDisplayName in a well-formed object is taken as the title. A number,
// null, a list, an array at the top, cut-off JSON and empty input end in the VX fallback, and so
// does CFBundleName, which is not used as a substitute.
TEST(HostWindow, DisplayNameComesFromTheInformationResourceOrIsVX) {
    const std::pair<QByteArray, QString> cases[] = {
        {R"({"CFBundleDisplayName": "Vexalon"})", QStringLiteral("Vexalon")},
        {R"({"CFBundleDisplayName": "Réseau ⟂"})", QStringLiteral("Réseau ⟂")},
        {R"({"CFBundleName": "Vexalon"})", QStringLiteral("VX")},
        {R"({"CFBundleDisplayName": 7})", QStringLiteral("VX")},
        {R"({"CFBundleDisplayName": null})", QStringLiteral("VX")},
        {R"({"CFBundleDisplayName": ["Vexalon"]})", QStringLiteral("VX")},
        {R"(["CFBundleDisplayName", "Vexalon"])", QStringLiteral("VX")},
        {R"({"CFBundleDisplayName": "Vex)", QStringLiteral("VX")},
        {QByteArray(), QStringLiteral("VX")},
    };
    for (const auto& [json, title] : cases)
        EXPECT_EQ(displayNameFromInfo(json), title) << json.toStdString();
}

TEST(HostWindow, AnUnusableDescriptionIsRefused) {
    for (const QByteArray& json : {QByteArray(), QByteArray("[]"), QByteArray(R"({"frame": {}})"),
                                   QByteArray(R"({"frame": {"width": -5, "height": 10}})")})
        EXPECT_THROW(parseWindowDescription(json), std::runtime_error) << json.toStdString();
    const WindowDescription d =
        parseWindowDescription(R"({"frame": {"x": 1, "y": 2, "width": 300, "height": 200}})");
    EXPECT_EQ(d.frame, QRect(1, 2, 300, 200));
}

TEST(HostWindow, AFrameThatDoesNotFitIsMovedAndShrunkIntoTheScreen) {
    // Frames here are the content without decoration, so the room for content is the available
    // area less the margins. On the 1366x768 screen the height becomes 736 - 37 - 1 = 698 and the
    // top 32 + 37 = 69, while x stays 160 because 160 + 1180 + 1 is within 1366. At 1280 wide the
    // width still fits but the frame has to move left, to 1280 - 1 - 1180 = 99.
    const QRect described(160, 90, 1180, 860);
    const QMargins titled(1, 37, 1, 1); // title bar and thin borders
    struct Case {
        const char* what;
        QRect frame;
        QMargins decoration;
        QRect available;
        QRect fitted;
    };
    const Case cases[] = {
        {"fits: kept as described", QRect(160, 90, 900, 600), titled, QRect(0, 0, 1920, 1080),
         QRect(160, 90, 900, 600)},
        {"1366x768 with a top panel", described, titled, QRect(0, 32, 1366, 736),
         QRect(160, 69, 1180, 698)},
        {"1280x720", described, titled, QRect(0, 0, 1280, 720), QRect(99, 37, 1180, 682)},
        {"narrower than the frame", described, titled, QRect(0, 0, 1024, 768),
         QRect(1, 37, 1022, 730)},
        {"off the right edge of a second screen", QRect(3500, 100, 800, 600), titled,
         QRect(1920, 0, 1920, 1080), QRect(3039, 100, 800, 600)},
        {"title bar above the top", QRect(100, 10, 800, 600), titled, QRect(0, 0, 1920, 1080),
         QRect(100, 37, 800, 600)},
        {"no decoration known yet", described, QMargins(), QRect(0, 0, 1280, 720),
         QRect(100, 0, 1180, 720)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect fitted = fitIntoScreen(c.frame, c.decoration, c.available);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(c.decoration)));
    }
}

TEST(HostWindow, ScreensWithFarMoreRoomThanTheFrameIsLaidOutForDrawItLarger) {
    const std::pair<QSize, qreal> cases[] = {
        {QSize(1280, 720), 1.0},  {QSize(1440, 900), 1.0},   {QSize(1600, 1000), 1.0},
        {QSize(1920, 1080), 1.0}, {QSize(1920, 1200), 1.25}, {QSize(2560, 1440), 1.5},
        {QSize(2560, 1400), 1.5}, {QSize(3840, 2160), 2.25}, {QSize(5120, 1440), 1.5},
        {QSize(), 1.0},
    };
    for (const auto& [available, density] : cases)
        EXPECT_EQ(densityFor(available), density) << available.width() << "x" << available.height();
}

class LoadedWindow : public ::testing::Test {
  protected:
    // Shows the window and runs the event loop until the page has a root item, which the tests
    // then use. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value. The caller owns the window, and dropping the pointer destroys it.
    std::unique_ptr<MainWindow> load(const HostResources& resources = {}) {
        auto window = MainWindow::load(resources);
        window->show();
        EXPECT_TRUE(test::waitUntil([&] { return window->view().root() != nullptr; }));
        return window;
    }
};

TEST_F(LoadedWindow, LiesOnItsScreenTitledVexalonWithTheAppAndItsServicesInstalled) {
    auto window = load();
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->frameGeometry())) << "the whole window is on its screen";
    EXPECT_EQ(window->title(), QStringLiteral("Vexalon"));
    EXPECT_EQ(window->view().root()->size(), window->contentItem()->size());
    EXPECT_EQ(window->bookkeeping()->engine.maxRunning(), 16);
    EXPECT_TRUE(window->bookkeeping()->active.isEmpty());
    EXPECT_EQ(window->view().services().keys(),
              (QStringList{QStringLiteral("file_dialogs"), QStringLiteral("share"),
                           QStringLiteral("url_opener")}));
}

TEST_F(LoadedWindow, AFrameThatFitsIsKeptAndOneThatDoesNotIsFitted) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QTemporaryDir folder;
    // Writes a description file and returns resources that differ from the defaults only in that
    // path. The size goes into the file name, so the two frames of this test get separate files.
    // The `QFile` is destroyed on return, which flushes it before `load` reads it.
    const auto describe = [&](const QRect& frame) {
        const QString path =
            folder.filePath(QStringLiteral("%1x%2.json").arg(frame.width()).arg(frame.height()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"frame": {"x": %1, "y": %2, "width": %3, "height": %4}})")
                       .arg(frame.x())
                       .arg(frame.y())
                       .arg(frame.width())
                       .arg(frame.height())
                       .toUtf8());
        HostResources resources;
        resources.windowDescription = path;
        return resources;
    };
    const QRect fits(available.x() + 20, available.y() + 10, available.width() / 2,
                     available.height() / 2);
    EXPECT_EQ(load(describe(fits))->geometry(), fits);

    // Too large in both directions, by 300 and 200 before the offset is counted, so both have to
    // shrink. With its decoration the window must then fill the available area exactly.
    const QRect tooLarge(available.x() + 100, available.y() + 50, available.width() + 300,
                         available.height() + 200);
    auto window = load(describe(tooLarge));
    EXPECT_TRUE(available.contains(window->frameGeometry()));
    EXPECT_EQ(window->frameGeometry().size(), available.size()) << "shrunk no more than it must";
}

TEST_F(LoadedWindow, IsTitledVXWithoutADisplayName) {
    QTemporaryDir folder;
    QFile info(folder.filePath(QStringLiteral("Info.json")));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"CFBundleName": "Vexalon"})");
    info.close();
    // The first file exists but has only the other key, and the second path names no file. Both
    // must still give a window, with the fallback title.
    for (const QString& path : {info.fileName(), folder.filePath(QStringLiteral("missing.json"))}) {
        HostResources resources;
        resources.information = path;
        EXPECT_EQ(load(resources)->title(), QStringLiteral("VX")) << path.toStdString();
    }
}

TEST_F(LoadedWindow, ServesBothChannels) {
    auto window = load();
    // Sends one call through the window's messenger and runs the event loop until the answer is
    // in. Without an answer in time it returns the no-handler result instead of reading an empty
    // optional.
    const auto call = [&](QLatin1String name, QLatin1String method, const QCborValue& argument) {
        MethodChannel channel(&window->view().messenger(), QString(name));
        std::optional<MethodResult> result;
        channel.invokeMethod(QString(method), argument, [&](const MethodResult& r) { result = r; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(MethodResult::noHandler());
    };
    const MethodResult snapshot =
        call(network_channel::name, network_channel::method::snapshot, QCborValue(nullptr));
    EXPECT_TRUE(snapshot.isSuccess());
    EXPECT_TRUE(snapshot.value.isArray());
    // A null argument is enough here: the error text comes from the probe handler itself, so it
    // shows that the handler is installed without sending a probe.
    const MethodResult probe =
        call(icmp_channel::name, icmp_channel::method::probe, QCborValue(nullptr));
    EXPECT_TRUE(probe.isError());
    EXPECT_EQ(probe.message, QStringLiteral("Missing request"));
}

TEST_F(LoadedWindow, ClosedWithProbesAndASnapshotOutItLetsGoOfItsBookkeeping) {
    auto window = load();
    const std::weak_ptr<ProbeBookkeeping> bookkeeping = window->bookkeeping();
    BinaryMessenger& messenger = window->view().messenger();
    const MethodChannel icmp(&messenger, QString(icmp_channel::name));
    const MethodChannel network(&messenger, QString(network_channel::name));
    for (const char* id : {"1", "2", "3"})
        icmp.invokeMethod(QStringLiteral("probe"),
                          QCborMap{{QStringLiteral("id"), QString::fromLatin1(id)},
                                   {QStringLiteral("ip"), QStringLiteral("127.0.0.1")}},
                          {});
    network.invokeMethod(QStringLiteral("snapshot"), QCborValue(nullptr), {});
    // The handlers take the calls; no answer can be delivered before the
    // window goes, as when the program ends with them out.
    QCoreApplication::sendPostedEvents(&messenger, QEvent::MetaCall);
    // Three probes must really be out, or the expiry check below would prove nothing.
    ASSERT_EQ(window->bookkeeping()->active.size(), 3);

    // The event loop does not run between this and the check, so the destruction itself has to
    // release the bookkeeping; a later queued event cannot do it.
    window.reset();
    EXPECT_TRUE(bookkeeping.expired())
        << "the undelivered answers keep the bookkeeping and its engine";
    // The snapshot ends after the window; its answer has nowhere to go.
    EXPECT_TRUE(snapshotPool().waitForDone(30000));
    QTest::qWait(50);
}

TEST_F(LoadedWindow, HidingTheWindowReachesThePageAsHidden) {
    auto window = load();
    auto* pageItem = window->view().root()->findChild<QObject*>(QStringLiteral("homePage"));
    ASSERT_NE(pageItem, nullptr);
    auto* sweep = pageItem->property("sweepState").value<SweepState*>();
    auto token = std::make_shared<Cancellation>();
    // The sweep is given the token, so its cancellation shows from outside that hiding the window
    // got as far as the page's running work.
    sweep->beginSweep(Subnet::parse(QStringLiteral("10.0.0.0/30")), token);
    window->hide();
    EXPECT_TRUE(test::waitUntil([&] { return token->isCancelled(); }));
    EXPECT_EQ(window->view().lifecycle().state(), LifecycleState::Hidden);
}

// The offscreen platform's screens, changed while the program runs as
// plugging a monitor in or out does. Its own calls, reached by name.
class OffscreenScreens {
  public:
    OffscreenScreens()
        : m_get(reinterpret_cast<Get>(resource("configuration"))),
          m_set(reinterpret_cast<Set>(resource("setConfiguration"))) {}

    // Has to be true before `configuration` or `configure` is called, as both call through the
    // pointers without a check of their own. The platform name is compared as well because the
    // casts in the constructor assume the offscreen platform's signatures.
    bool available() const {
        return QGuiApplication::platformName() == QLatin1String("offscreen") && m_get && m_set;
    }
    QJsonObject configuration() const { return m_get(QGuiApplication::platformNativeInterface()); }
    void configure(const QJsonObject& configuration) const {
        m_set(configuration, QGuiApplication::platformNativeInterface());
    }

    // Returns null when no such screen exists. Look a screen up again after each `configure`,
    // since Qt deletes the `QScreen` of a removed screen.
    static QScreen* named(const QString& name) {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == name)
                return screen;
        return nullptr;
    }

  private:
    // Both take the platform's native interface, which holds the platform.
    using Get = QJsonObject (*)(QPlatformNativeInterface*);
    using Set = void (*)(const QJsonObject&, QPlatformNativeInterface*);
    static void* resource(const char* name) {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        return native ? native->nativeResourceForIntegration(name) : nullptr;
    }
    Get m_get;
    Set m_set;
};

TEST(HostScreens, AScreenAttachedLaterIsDrawnLargerFromItsArrivalAndAgainWhenReattached) {
    const OffscreenScreens screens;
    if (!screens.available())
        GTEST_SKIP() << "screens can be attached at run time on the offscreen platform only";
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ||
        qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        GTEST_SKIP() << "a scale of the user's own is kept";
    const QJsonObject original = screens.configuration();
    const QJsonArray originalScreens = original.value(QStringLiteral("screens")).toArray();
    ASSERT_FALSE(originalScreens.isEmpty());
    const QString firstName =
        originalScreens.first().toObject().value(QStringLiteral("name")).toString();
    ASSERT_NE(OffscreenScreens::named(firstName), nullptr);
    // The first screen must be one that is not scaled up, since the loop expects it to keep a
    // ratio of 1.0.
    ASSERT_LT(densityFor(OffscreenScreens::named(firstName)->availableGeometry().size()), 1.25);

    // Called before the large screen exists, so the scale that screen gets below has to come from
    // its arrival.
    scaleScreensForTheFrame();
    QJsonObject withLarge = original;
    QJsonArray both = originalScreens;
    both.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Large")},
                            {QStringLiteral("x"), 4000},
                            {QStringLiteral("y"), 0},
                            {QStringLiteral("width"), 2560},
                            {QStringLiteral("height"), 1440}});
    withLarge.insert(QStringLiteral("screens"), both);

    // The second pass repeats the attachment after a removal, which catches scaling that works
    // only the first time a screen name appears.
    for (const char* time : {"attached", "attached again"}) {
        SCOPED_TRACE(time);
        screens.configure(withLarge);
        const QScreen* large = OffscreenScreens::named(QStringLiteral("Large"));
        ASSERT_NE(large, nullptr);
        // 2560x1440 has a density of 1.5, and 1440 / 1.5 gives the 960 units checked next.
        EXPECT_EQ(large->devicePixelRatio(), 1.5);
        EXPECT_EQ(large->geometry().height(), 960) << "laid out in the larger units";
        EXPECT_EQ(OffscreenScreens::named(firstName)->devicePixelRatio(), 1.0)
            << "the smaller screen is left alone";
        screens.configure(original);
        EXPECT_EQ(OffscreenScreens::named(QStringLiteral("Large")), nullptr);
    }
}

} // namespace
