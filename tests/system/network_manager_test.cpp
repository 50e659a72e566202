// The NetworkManager backend against python3-dbusmock's NetworkManager
// template on a private bus (nm_mock.py), read through the snapshot builder.
#include "network_snapshot.h"
#include "network_store_nm.h"
#include "qt_printers.h"

#include <QCborArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

using namespace vx::host;

namespace {

QCborMap entryOf(const QCborArray& snapshot, const QString& id) {
    for (const QCborValue& entry : snapshot)
        if (entry.toMap().value(QStringLiteral("id")).toString() == id)
            return entry.toMap();
    return {};
}

class NetworkManagerMock : public ::testing::Test {
protected:
    void SetUp() override {
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import dbusmock"}) != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
        m_mock.start(QStringLiteral("/usr/bin/python3"),
                     {qEnvironmentVariable("VX_SOURCE_DIR") + QStringLiteral("/tests/system/nm_mock.py")});
        while (!m_mock.canReadLine() && m_mock.waitForReadyRead(20000)) {
        }
        const QString line = QString::fromUtf8(m_mock.readLine()).trimmed();
        ASSERT_TRUE(line.startsWith(QStringLiteral("ADDRESS="))) << line.toStdString();
        m_address = line.mid(8);
    }
    void TearDown() override {
        if (m_mock.state() == QProcess::NotRunning)
            return;
        m_mock.write("quit\n");
        m_mock.closeWriteChannel();
        if (!m_mock.waitForFinished(10000))
            m_mock.kill();
    }
    void command(const char* line) {
        m_mock.write(line);
        m_mock.write("\n");
        while (!m_mock.canReadLine() && m_mock.waitForReadyRead(10000)) {
        }
        ASSERT_EQ(m_mock.readLine().trimmed(), QByteArray("ok")) << m_mock.readAllStandardError().toStdString();
    }
    QProcess m_mock;
    QString m_address;
};

TEST_F(NetworkManagerMock, ActiveConnectionsBecomeServicesWithWhatNetworkManagerSays) {
    NetworkManagerStore store(m_address);
    QCborArray snapshot = buildNetworkSnapshot(store);
    ASSERT_EQ(snapshot.size(), 3);

    const QCborMap eth = entryOf(snapshot, "eth0");
    EXPECT_EQ(eth.value("name").toString(), QStringLiteral("Wired (eth0)"));
    EXPECT_EQ(eth.value("kind").toString(), QStringLiteral("Ethernet"));
    EXPECT_TRUE(eth.value("up").toBool());
    EXPECT_EQ(eth.value("addresses").toArray(),
              (QCborArray{QCborMap{{"ip", "192.168.50.10"}, {"mask", "255.255.255.0"}},
                          QCborMap{{"ip", "fd00:50::10"}, {"prefix", 64}}}));
    EXPECT_EQ(eth.value("gateways").toArray(), QCborArray{"192.168.50.1"}) << "an empty IPv6 gateway is none";
    EXPECT_EQ(eth.value("dns").toArray(), (QCborArray{"192.168.50.1", "fd00:50::1"}))
        << "IPv6 servers after the IPv4 ones; a 4-byte entry is no IPv6 server";
    EXPECT_EQ(eth.value("mode4").toString(), QStringLiteral("dhcp"));
    EXPECT_EQ(eth.value("mode6").toString(), QStringLiteral("automatic"));
    EXPECT_EQ(eth.value("dhcpServer").toString(), QStringLiteral("192.168.50.1"));

    const QCborMap wifi = entryOf(snapshot, "wlan0");
    EXPECT_EQ(wifi.value("name").toString(), QStringLiteral("Office (wlan0)"));
    EXPECT_EQ(wifi.value("kind").toString(), QStringLiteral("IEEE80211"));
    EXPECT_EQ(wifi.value("mode4").toString(), QStringLiteral("static"));
    EXPECT_EQ(wifi.value("mode6").toString(), QStringLiteral("unknown"));
    EXPECT_FALSE(wifi.contains(QStringLiteral("dhcpServer")));
    EXPECT_TRUE(wifi.value("dns").toArray().isEmpty());

    const QCborMap wg = entryOf(snapshot, "wg0");
    EXPECT_EQ(wg.value("kind").toString(), QStringLiteral("Tunnel"));
    EXPECT_EQ(wg.value("dns").toArray(), QCborArray{"10.64.0.1"}) << "the VPN's own servers stay with it";

    for (const QCborValue& entry : snapshot)
        EXPECT_FALSE(entry.toMap().value("default").toBool()) << "no primary connection yet";
    command("primary");
    snapshot = buildNetworkSnapshot(store);
    EXPECT_TRUE(entryOf(snapshot, "eth0").value("default").toBool());
    EXPECT_FALSE(entryOf(snapshot, "wlan0").value("default").toBool());

    // Wrong types in every property read: left out, never guessed, never a crash.
    command("wrongtypes");
    snapshot = buildNetworkSnapshot(store);
    ASSERT_EQ(snapshot.size(), 4) << "a device whose name is no text is no service";
    const QCborMap odd = entryOf(snapshot, "odd0");
    EXPECT_FALSE(odd.value("up").toBool());
    EXPECT_TRUE(odd.value("gateways").toArray().isEmpty());
    EXPECT_TRUE(odd.value("dns").toArray().isEmpty());
    EXPECT_EQ(odd.value("kind").toString(), QStringLiteral("Type unavailable"));
    EXPECT_FALSE(odd.contains(QStringLiteral("dhcpServer")));

    // An active connection that ends between the list and its reading is no service.
    command("gone");
    EXPECT_EQ(buildNetworkSnapshot(store).size(), 4);

    // An object that disappears between two calls: the reading fails as a whole.
    command("vanish");
    EXPECT_EQ(store.open(QStringLiteral("VX local network details")), nullptr);
}

TEST_F(NetworkManagerMock, APluginVpnIsTheServiceOfItsTunnelNeverOfTheDeviceUnderIt) {
    command("vpn"); // listed before eth0's own connection, both naming eth0
    NetworkManagerStore store(m_address);
    const QCborArray snapshot = buildNetworkSnapshot(store);
    EXPECT_EQ(snapshot.size(), 4) << "a VPN whose tunnel is not known is left out";

    const QCborMap eth = entryOf(snapshot, "eth0");
    EXPECT_EQ(eth.value("name").toString(), QStringLiteral("Wired (eth0)"));
    EXPECT_EQ(eth.value("kind").toString(), QStringLiteral("Ethernet"));
    EXPECT_EQ(eth.value("dhcpServer").toString(), QStringLiteral("192.168.50.1"));

    const QCborMap tun = entryOf(snapshot, "tun0");
    EXPECT_EQ(tun.value("name").toString(), QStringLiteral("Work VPN (tun0)"));
    EXPECT_EQ(tun.value("kind").toString(), QStringLiteral("Tunnel"));
    EXPECT_EQ(tun.value("addresses").toArray(), (QCborArray{QCborMap{{"ip", "10.8.0.6"}, {"mask", "255.255.255.0"}}}));
    EXPECT_EQ(tun.value("dns").toArray(), QCborArray{"10.8.0.1"});
}

TEST_F(NetworkManagerMock, ANetworkManagerSlowOnEveryCallLeavesTheSnapshotToTheKernel) {
    command("slow");
    LinuxSystemNetworkStore store(m_address);
    QElapsedTimer clock;
    clock.start();
    const QCborArray snapshot = buildNetworkSnapshot(store);
    EXPECT_LT(clock.elapsed(), 6000) << "the app gives a snapshot 8 s";
    for (const QCborValue& entry : snapshot)
        EXPECT_FALSE(entry.toMap().value("name").toString().startsWith(QStringLiteral("Wired ")))
            << "the kernel backend answered, not what NetworkManager began to say";
}

TEST_F(NetworkManagerMock, NoNetworkManagerOnTheBusOpensNothing) {
    TearDown();
    NetworkManagerStore store(m_address);
    EXPECT_EQ(store.open(QStringLiteral("VX local network details")), nullptr);
}

} // namespace
