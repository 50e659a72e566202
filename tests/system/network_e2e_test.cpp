// Your network for real: the home screen in the host's window, the host's
// snapshot of this network namespace, and interfaces the test adds to it.
// in_netns.sh made vxnear0 (10.213.0.1/16); here vxlan0 holds a private /24
// and the default route, and vxalt0 another private /24.
#include "app_harness.h"
#include "host/desktop/main_window.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace vx;

namespace {

bool ip(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

class NetworkEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
        for (const char* name : {"vxlan", "vxalt"}) {
            const QString near = QString::fromLatin1(name) + QLatin1Char('0');
            ASSERT_TRUE(ip({"link", "add", near, "type", "veth", "peer", "name",
                            QString::fromLatin1(name) + QLatin1Char('1')}));
            // Both ends up, so the link has carrier and counts as up.
            ASSERT_TRUE(ip({"link", "set", near, "up"}));
            ASSERT_TRUE(ip({"link", "set", QString::fromLatin1(name) + QLatin1Char('1'), "up"}));
        }
        ASSERT_TRUE(ip({"addr", "add", "192.168.77.5/24", "dev", "vxlan0"}));
        ASSERT_TRUE(ip({"addr", "add", "172.20.5.9/24", "dev", "vxalt0"}));
        ASSERT_TRUE(
            ip({"route", "add", "default", "via", "192.168.77.1", "dev", "vxlan0", "onlink"}));

        window = host::MainWindow::load();
        window->resize(1180, 2400);
        window->show();
        ASSERT_TRUE(test::waitUntil([&] { return find("homePage") != nullptr; }));
    }
    void TearDown() override {
        ip({"link", "del", "vxlan0"});
        ip({"link", "del", "vxalt0"});
    }

    QQuickItem* find(const char* name) const {
        return qobject_cast<QQuickItem*>(
            test::AppHarness::findIn(window->contentItem(), QString::fromLatin1(name)));
    }
    QString text(const char* name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool visible(const char* name) const {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        test::clickItem(*window, item);
    }
    void pick(const char* id) {
        ASSERT_TRUE(test::pickFromDropDown(
            *window, find("interfacePicker"),
            QStringLiteral("interfaceOption_") + QString::fromLatin1(id),
            [&](const QString& name) { return find(name.toLatin1().constData()); }));
    }
    bool fieldBecomes(const QString& subnet) {
        return test::waitUntil([&] { return text("subnetField") == subnet; }, 10000);
    }

    std::unique_ptr<host::MainWindow> window;
};

TEST_F(NetworkEndToEnd, ThePanelShowsTheDefaultInterfaceAndPickingOneMovesTheSuggestion) {
    // At start the page suggests the subnet of the one default interface.
    ASSERT_TRUE(fieldBecomes(QStringLiteral("192.168.77.0/24")))
        << text("subnetField").toStdString();
    EXPECT_EQ(text("detectedLine"), QStringLiteral("Detected subnet: 192.168.77.0/24"));

    // Expanding Your network shows that interface, marked as the default route.
    auto* panel = find("networkPanel");
    ASSERT_NE(panel, nullptr);
    click(panel->findChild<QQuickItem*>(QStringLiteral("panelHeader")));
    ASSERT_TRUE(test::waitUntil([&] { return visible("interfacePicker"); }, 10000));
    EXPECT_TRUE(find("interfacePicker")
                    ->property("displayText")
                    .toString()
                    .endsWith(QStringLiteral(" • default route")));
    EXPECT_TRUE(visible("refreshedLine"));
    const QString addresses = text("detail:Local IP / subnet / mask");
    EXPECT_TRUE(addresses.startsWith(
        QStringLiteral("192.168.77.5/24\nSubnet: 192.168.77.0/24 · Mask/prefix: 255.255.255.0")))
        << addresses.toStdString();
    EXPECT_EQ(text("detail:Gateway(s)"), QStringLiteral("192.168.77.1"));

    // Picking another interface moves the suggestion with it.
    pick("vxalt0");
    ASSERT_TRUE(fieldBecomes(QStringLiteral("172.20.5.0/24"))) << text("subnetField").toStdString();
    EXPECT_EQ(text("detectedLine"), QStringLiteral("Detected subnet: 172.20.5.0/24"));
    EXPECT_TRUE(
        text("detail:Local IP / subnet / mask").startsWith(QStringLiteral("172.20.5.9/24\n")));

    // The test network's /16 is suggested too, and flagged as too large.
    pick("vxnear0");
    ASSERT_TRUE(fieldBecomes(QStringLiteral("10.213.0.0/16"))) << text("subnetField").toStdString();
    EXPECT_TRUE(visible("tooLargeLine"));
}

} // namespace
