#include "channels.h"
#include "main_window.h"
#include "method_channel.h"
#include "sweep_page.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

TEST(HostWindow, DisplayNameComesFromTheInformationResourceOrIsVX) {
    const std::pair<QByteArray, QString> cases[] = {
        {R"({"CFBundleDisplayName": "Vexalon"})", QStringLiteral("Vexalon")},
        {R"({"CFBundleDisplayName": "Réseau ⟂"})", QStringLiteral("Réseau ⟂")},
        {R"({"CFBundleName": "Vexalon"})", QStringLiteral("VX")},
        {R"({"CFBundleDisplayName": 7})", QStringLiteral("VX")},
        {R"({"CFBundleDisplayName": null})", QStringLiteral("VX")},
        {R"({"CFBundleDisplayName": ["Vexalon"]})", QStringLiteral("VX")},
        {R"(["CFBundleDisplayName", "Vexalon"])", QStringLiteral("VX")},
        {"{\"CFBundleDisplayName\": \"Vex", QStringLiteral("VX")},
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

class LoadedWindow : public ::testing::Test {
protected:
    std::unique_ptr<MainWindow> load(const HostResources& resources = {}) {
        auto window = MainWindow::load(resources);
        window->show();
        EXPECT_TRUE(test::waitUntil([&] { return window->view().root() != nullptr; }));
        return window;
    }
};

TEST_F(LoadedWindow, KeepsTheDescribedFrameAndTitleAfterTheAppIsInstalled) {
    QFile resource(QStringLiteral(":/host/MainWindow.json"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const WindowDescription description = parseWindowDescription(resource.readAll());

    auto window = load();
    EXPECT_EQ(window->geometry(), description.frame);
    EXPECT_EQ(window->title(), QStringLiteral("Vexalon"));
    EXPECT_EQ(window->view().root()->size(), window->contentItem()->size());
    EXPECT_EQ(window->bookkeeping().probeQueue.maxThreadCount(), 16);
    EXPECT_TRUE(window->bookkeeping().active.isEmpty());
    EXPECT_EQ(window->view().services().keys(),
              (QStringList{QStringLiteral("file_dialogs"), QStringLiteral("share"),
                           QStringLiteral("url_opener")}));
}

TEST_F(LoadedWindow, IsTitledVXWithoutADisplayName) {
    QTemporaryDir folder;
    QFile info(folder.filePath(QStringLiteral("Info.json")));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"CFBundleName": "Vexalon"})");
    info.close();
    for (const QString& path : {info.fileName(), folder.filePath(QStringLiteral("missing.json"))}) {
        HostResources resources;
        resources.information = path;
        EXPECT_EQ(load(resources)->title(), QStringLiteral("VX")) << path.toStdString();
    }
}

TEST_F(LoadedWindow, ServesBothChannels) {
    auto window = load();
    const auto call = [&](const char* name, const char* method, const QCborValue& argument) {
        MethodChannel channel(&window->view().messenger(), QString::fromLatin1(name));
        std::optional<MethodResult> result;
        channel.invokeMethod(QString::fromLatin1(method), argument, [&](MethodResult r) { result = r; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(MethodResult::noHandler());
    };
    const MethodResult snapshot = call(channels::network, "snapshot", QCborValue(nullptr));
    EXPECT_TRUE(snapshot.isSuccess());
    EXPECT_TRUE(snapshot.value.isArray());
    const MethodResult probe = call(channels::icmp, "probe", QCborValue(nullptr));
    EXPECT_TRUE(probe.isError());
    EXPECT_EQ(probe.message, QStringLiteral("Missing request"));
}

TEST_F(LoadedWindow, HidingTheWindowReachesThePageAsHidden) {
    auto window = load();
    auto* pageItem = window->view().root()->findChild<QObject*>(QStringLiteral("sweepPage"));
    ASSERT_NE(pageItem, nullptr);
    auto* page = pageItem->property("pageState").value<SweepPageState*>();
    auto token = std::make_shared<Cancellation>();
    page->beginSweep(Subnet::parse(QStringLiteral("10.0.0.0/30")), token);
    window->hide();
    EXPECT_TRUE(test::waitUntil([&] { return token->isCancelled(); }));
    EXPECT_EQ(window->view().lifecycle().state(), LifecycleState::Hidden);
}

} // namespace
