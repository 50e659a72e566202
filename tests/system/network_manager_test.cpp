// The NetworkManager backend against python3-dbusmock's NetworkManager
// template on a private bus (nm_mock.py), read through the snapshot builder,
// for what the real NetworkManager (network_manager_real_test.cpp) cannot be
// made to do here: Wi-Fi, WireGuard and plugin VPNs (no radio, no wireguard
// link on this kernel, no VPN plugin), a primary connection that is not the
// one holding the default route, "auto" that got its address without DHCP,
// wrong types and impossible prefixes, objects that vanish mid-reading, and a
// stall just under the time-out.
#include "host/network/network_snapshot.h"
#include "host/network/network_store_nm.h"
#include "network/network_details.h"
#include "qt_printers.h"
#include "sweep/scan_target.h"

#include <QCborArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace vx::host;

namespace {

QCborMap entryOf(const QCborArray& snapshot, const QString& id) {
    for (const auto& entry : snapshot)
        if (entry.toMap().value(QStringLiteral("id")).toString() == id)
            return entry.toMap();
    return {};
}

class NetworkManagerMock : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import dbusmock"}),
                  0)
            << "python3-dbusmock is not installed: scripts/setup installs it";
        m_mock.start(
            QStringLiteral("/usr/bin/python3"),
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
    void command(const QByteArray& line) {
        m_mock.write(line);
        m_mock.write("\n");
        while (!m_mock.canReadLine() && m_mock.waitForReadyRead(10000)) {
        }
        ASSERT_EQ(m_mock.readLine().trimmed(), QByteArray("ok"))
            << m_mock.readAllStandardError().toStdString();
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
    EXPECT_EQ(eth.value("gateways").toArray(), QCborArray{"192.168.50.1"})
        << "an empty IPv6 gateway is none";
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
    EXPECT_EQ(wg.value("dns").toArray(), QCborArray{"10.64.0.1"})
        << "the VPN's own servers stay with it";

    for (const auto& entry : snapshot)
        EXPECT_FALSE(entry.toMap().value("default").toBool())
            << "no connection owns the default route yet";
    command("default");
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
    EXPECT_EQ(tun.value("addresses").toArray(),
              (QCborArray{QCborMap{{"ip", "10.8.0.6"}, {"mask", "255.255.255.0"}}}));
    EXPECT_EQ(tun.value("dns").toArray(), QCborArray{"10.8.0.1"});
    EXPECT_EQ(tun.value("mode4").toString(), QStringLiteral("unknown"))
        << "a VPN's \"auto\" is no DHCP, and its applied settings are not on the bus";
    EXPECT_FALSE(tun.contains(QStringLiteral("dhcpServer")));
}

// NetworkManager keeps PrimaryConnection on the connection under a VPN that
// holds the default route; only Default says where the traffic goes.
TEST_F(NetworkManagerMock, AFullTunnelVpnIsTheDefaultAndLeavesNoSubnetToSuggest) {
    command("vpn");
    command("default");
    NetworkManagerStore store(m_address);
    QCborArray snapshot = buildNetworkSnapshot(store);
    ASSERT_TRUE(entryOf(snapshot, "eth0").value("default").toBool());
    EXPECT_EQ(vx::detectedSubnet(vx::parseNetworkSnapshot(snapshot), std::nullopt),
              QStringLiteral("192.168.50.0/24"))
        << "without the VPN on the default route the wired subnet is the suggestion";

    command("vpndefault");
    snapshot = buildNetworkSnapshot(store);
    EXPECT_TRUE(entryOf(snapshot, "tun0").value("default").toBool());
    EXPECT_FALSE(entryOf(snapshot, "eth0").value("default").toBool())
        << "PrimaryConnection names eth0's connection";
    EXPECT_EQ(vx::detectedSubnet(vx::parseNetworkSnapshot(snapshot), std::nullopt), std::nullopt);
}

// "auto" whose address came without DHCP (the device has no DHCP config):
// real Ethernet under NetworkManager always runs DHCP for "auto", so only the
// stand-in can show it. The real test shows "auto" still waiting for a lease.
TEST_F(NetworkManagerMock, AutoWithoutADhcpConfigOnTheDeviceIsNoDhcp) {
    command("noleaseauto");
    NetworkManagerStore store(m_address);
    const QCborArray snapshot = buildNetworkSnapshot(store);
    EXPECT_EQ(entryOf(snapshot, "auto0").value("mode4").toString(), QStringLiteral("unknown"))
        << "\"auto\" without a DHCP config on the device";
    EXPECT_EQ(entryOf(snapshot, "eth0").value("mode4").toString(), QStringLiteral("dhcp"));
}

// The kernel never holds an address with a prefix wider than the address,
// so a reading that names one is no address: dropped, never cut to fit.
TEST_F(NetworkManagerMock, AnAddressWhosePrefixOrFamilyDoesNotFitItsConfigIsDropped) {
    struct Row {
        const char* ip;
        std::optional<qint64> prefix; // none: the entry has no "prefix"
        QCborValue expected;          // the snapshot's address map, or undefined when dropped
        const char* config = nullptr; // by the address's family when none
    };
    const std::vector<Row> rows = {
        {"10.1.0.1", 24, QCborMap{{"ip", "10.1.0.1"}, {"mask", "255.255.255.0"}}},
        {"10.1.0.2", 0, QCborMap{{"ip", "10.1.0.2"}, {"mask", "0.0.0.0"}}},
        {"10.1.0.3", 32, QCborMap{{"ip", "10.1.0.3"}, {"mask", "255.255.255.255"}}},
        {"10.1.0.4", 33, QCborValue()},
        {"10.1.0.5", 4294967295, QCborValue()},
        {"10.1.0.6", std::nullopt, QCborMap{{"ip", "10.1.0.6"}, {"mask", ""}}},
        {"fd00::1", 128, QCborMap{{"ip", "fd00::1"}, {"prefix", 128}}},
        {"fd00::2", 129, QCborValue()},
        {"fd00::3", 4294967295, QCborValue()},
        {"fd00::4", std::nullopt, QCborMap{{"ip", "fd00::4"}, {"prefix", -1}}},
        // An address of the other family, or an IPv4 text not in canonical
        // form, is no reading of that config.
        {"fd00::5", 24, QCborValue(), "IP4Config"},
        {"10.1.0.7", 64, QCborValue(), "IP6Config"},
        {"010.1.0.8", 24, QCborValue(), "IP4Config"},
    };
    QJsonArray sent;
    QCborArray expected;
    for (const Row& row : rows) {
        QJsonArray entry{row.ip, row.prefix ? QJsonValue(double(*row.prefix)) : QJsonValue()};
        if (row.config)
            entry.append(row.config);
        sent.append(entry);
        if (!row.expected.isUndefined())
            expected.append(row.expected);
    }
    // A gateway of the other family in each config: neither is a gateway.
    const QJsonObject given{
        {"addresses", sent},
        {"gateways", QJsonObject{{"IP4Config", "fd00::fe"}, {"IP6Config", "10.1.0.254"}}}};
    command("addresses " + QJsonDocument(given).toJson(QJsonDocument::Compact));
    NetworkManagerStore store(m_address);
    const QCborMap entry = entryOf(buildNetworkSnapshot(store), "pfx0");
    EXPECT_EQ(entry.value("gateways").toArray(), QCborArray())
        << "a gateway of the other family is kept";
    const QCborArray addresses = entry.value("addresses").toArray();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ip);
        const auto found =
            std::find_if(addresses.begin(), addresses.end(), [&](const QCborValue& a) {
                return a.toMap().value("ip").toString() == row.ip;
            });
        if (row.expected.isUndefined())
            EXPECT_TRUE(found == addresses.end()) << "an address that does not fit is kept";
        else
            EXPECT_TRUE(found != addresses.end() && QCborValue(*found) == row.expected)
                << addresses.toCborValue().toDiagnosticNotation().toStdString();
    }
    EXPECT_EQ(addresses, expected) << "the rest in NetworkManager's order, IPv4 first";
}

// Texts are bounded as they arrive, before any is copied into the snapshot:
// an interface name longer than the kernel's 15 bytes is no device of this
// machine (the device is left out, as a name that would split a key is), and
// a text longer than the field it feeds is dropped, never cut to fit.
TEST_F(NetworkManagerMock, TextsLongerThanTheirFieldsAreRefusedAsTheyArrive) {
    command("longtexts");
    NetworkManagerStore store(m_address);
    const QCborArray snapshot = buildNetworkSnapshot(store);
    const QString huge(20 << 20, QLatin1Char('z'));

    QStringList ids;
    for (const auto& entry : snapshot)
        ids << entry.toMap().value("id").toString();
    EXPECT_TRUE(ids.contains("vxabcdefghijklm")) << "15 bytes is the kernel's limit";
    EXPECT_FALSE(ids.contains("vxabcdefghijklmn")) << "a name of 16 bytes is kept";
    EXPECT_FALSE(ids.contains(QString(8, QChar(0xe4)))) << "8 characters of 16 bytes are kept";
    EXPECT_FALSE(ids.contains(huge)) << "a name of 20 MiB is kept";
    EXPECT_EQ(snapshot.size(), 5) << "the three of the mock, the 15-byte one and the wide one";

    const QCborMap kept = entryOf(snapshot, "vxabcdefghijklm");
    EXPECT_EQ(kept.value("name").toString(), QStringLiteral("vxabcdefghijklm (vxabcdefghijklm)"))
        << "a connection name of 257 characters stands in the name";
    EXPECT_EQ(kept.value("addresses").toArray(),
              (QCborArray{QCborMap{{"ip", "10.77.0.5"}, {"mask", "255.255.255.0"}},
                          QCborMap{{"ip", "fd00:77::5"}, {"prefix", 64}}}))
        << "an address of 101 characters is kept";
    EXPECT_EQ(kept.value("gateways").toArray(), QCborArray())
        << "a gateway of 101 characters is kept";

    const QString wide = QString::fromUcs4(U"\U0001F600").repeated(256);
    EXPECT_EQ(entryOf(snapshot, "vxwide0").value("name").toString(), wide + " (vxwide0)")
        << "a name of 256 characters is whole, though 512 UTF-16 units";

    // Nothing of the name of 20 MiB is left anywhere: the whole reply stays small.
    EXPECT_LT(QCborValue(snapshot).toCbor().size(), 16 * 1024);
}

TEST_F(NetworkManagerMock, ANetworkManagerSlowOnEveryCallLeavesTheSnapshotToTheKernel) {
    command("slow");
    LinuxSystemNetworkStore store(m_address);
    QElapsedTimer clock;
    clock.start();
    const QCborArray snapshot = buildNetworkSnapshot(store);
    EXPECT_LT(clock.elapsed(), 6000) << "the app gives a snapshot 8 s";
    for (const auto& entry : snapshot)
        EXPECT_FALSE(entry.toMap().value("name").toString().startsWith(QStringLiteral("Wired ")))
            << "the kernel backend answered, not what NetworkManager began to say";
}

} // namespace
