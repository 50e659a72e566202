// The Linux network store against interfaces and routes this test makes in
// the network namespace of in_netns.sh, compared with what iproute2 reports.
#include "network_details.h"
#include "network_snapshot.h"
#include "network_store_linux.h"
#include "qt_printers.h"
#include "scan_target.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vx::host;

namespace {

bool ip(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

QJsonArray ipJson(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), QStringList{"-j"} + arguments);
    process.waitForFinished(5000);
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array();
}

QString maskOf(int prefix) {
    const quint32 mask = prefix == 0 ? 0 : ~quint32{0} << (32 - prefix);
    return QStringLiteral("%1.%2.%3.%4").arg(mask >> 24).arg(mask >> 16 & 255).arg(mask >> 8 & 255).arg(mask & 255);
}

class LinuxStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
        ASSERT_TRUE(ip({"link", "add", "vxsnap0", "type", "veth", "peer", "name", "vxsnap1"}));
        ASSERT_TRUE(ip({"addr", "add", "10.214.7.5/24", "dev", "vxsnap0"}));
        ASSERT_TRUE(ip({"addr", "add", "fd00:7::5/64", "dev", "vxsnap0", "nodad"}));
        ASSERT_TRUE(ip({"link", "set", "vxsnap1", "up"}));
        ASSERT_TRUE(ip({"link", "set", "vxsnap0", "up"}));
        ASSERT_TRUE(ip({"route", "add", "default", "via", "10.214.7.1", "dev", "vxsnap0"}));
        ASSERT_TRUE(ip({"-6", "route", "add", "default", "via", "fd00:7::1", "dev", "vxsnap0"}));
    }
    void TearDown() override { ip({"link", "del", "vxsnap0"}); }
};

TEST_F(LinuxStore, TheSnapshotShowsWhatTheKernelHolds) {
    LinuxNetworkStore store;
    const QCborArray snapshot = buildNetworkSnapshot(store);

    QHash<QString, QCborMap> entries;
    for (const QCborValue& value : snapshot)
        entries.insert(value.toMap().value(QStringLiteral("id")).toString(), value.toMap());
    EXPECT_FALSE(entries.contains(QStringLiteral("lo"))) << "loopback is not a network service";

    // Every interface with addresses, as iproute2 lists them, with the same addresses.
    for (const QJsonValue& link : ipJson({"addr", "show"})) {
        const QString name = link.toObject().value("ifname").toString();
        QSet<QString> expected;
        for (const QJsonValue& info : link.toObject().value("addr_info").toArray()) {
            const QJsonObject a = info.toObject();
            const int prefix = a.value("prefixlen").toInt();
            expected << (a.value("family").toString() == "inet"
                             ? a.value("local").toString() + " mask " + maskOf(prefix)
                             : a.value("local").toString() + " prefix " + QString::number(prefix));
        }
        if (name == QStringLiteral("lo") || expected.isEmpty())
            continue;
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(entries.contains(name));
        QSet<QString> listed;
        for (const QCborValue& value : entries[name].value(QStringLiteral("addresses")).toArray()) {
            const QCborMap a = value.toMap();
            listed << (a.contains(QStringLiteral("mask"))
                           ? a.value("ip").toString() + " mask " + a.value("mask").toString()
                           : a.value("ip").toString() + " prefix " + QString::number(a.value("prefix").toInteger()));
        }
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(entries[name].value(QStringLiteral("name")).toString(), name + " (" + name + ")");
    }

    const QCborMap snap = entries.value(QStringLiteral("vxsnap0"));
    EXPECT_TRUE(snap.value(QStringLiteral("up")).toBool());
    EXPECT_TRUE(snap.value(QStringLiteral("default")).toBool());
    EXPECT_EQ(snap.value(QStringLiteral("kind")).toString(), QStringLiteral("Ethernet"));
    EXPECT_EQ(snap.value(QStringLiteral("gateways")).toArray(), (QCborArray{"10.214.7.1", "fd00:7::1"}));
    EXPECT_EQ(snap.value(QStringLiteral("mode4")).toString(), QStringLiteral("unknown")) << "a static address proves no method";
    EXPECT_FALSE(snap.contains(QStringLiteral("dhcpServer")));
    const QJsonArray routes = ipJson({"route", "show", "default"});
    ASSERT_EQ(routes.size(), 1);
    EXPECT_EQ(routes[0].toObject().value("gateway").toString(), QStringLiteral("10.214.7.1"));
    EXPECT_EQ(routes[0].toObject().value("dev").toString(), QStringLiteral("vxsnap0"));

    for (const QString& other : entries.keys()) {
        if (other != QStringLiteral("vxsnap0")) {
            EXPECT_FALSE(entries[other].value(QStringLiteral("default")).toBool()) << other.toStdString();
        }
    }
}

TEST_F(LinuxStore, AnAddressWithALeaseLifetimeCountsAsDhcp) {
    ASSERT_TRUE(ip({"addr", "add", "10.214.8.5/24", "dev", "vxsnap1", "valid_lft", "600", "preferred_lft", "600"}));
    LinuxNetworkStore store;
    const QCborArray snapshot = buildNetworkSnapshot(store);
    bool seen = false;
    for (const QCborValue& value : snapshot) {
        const QCborMap entry = value.toMap();
        if (entry.value(QStringLiteral("id")).toString() != QStringLiteral("vxsnap1"))
            continue;
        seen = true;
        EXPECT_EQ(entry.value(QStringLiteral("mode4")).toString(), QStringLiteral("dhcp"));
        EXPECT_TRUE(entry.value(QStringLiteral("gateways")).toArray().isEmpty());
    }
    EXPECT_TRUE(seen);
}

// dnsmasq and dhclient lease an address across a veth pair (dhcp_exchange.sh);
// the lease file alone tells the backend that the address came from DHCP.
TEST_F(LinuxStore, ARealLeaseGivesDhcpAndItsServerUntilTheLinkGoesDown) {
    if (QStandardPaths::findExecutable(QStringLiteral("dnsmasq")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("dhclient")).isEmpty())
        GTEST_SKIP() << "needs dnsmasq-base and isc-dhcp-client (scripts/setup)";
    QTemporaryDir dir;
    const QString script = qEnvironmentVariable("VX_SOURCE_DIR") + QStringLiteral("/tests/system/dhcp_exchange.sh");
    const auto exchange = [&](const char* step) {
        return QProcess::execute(QStringLiteral("sh"), {script, QLatin1String(step), dir.path()}) == 0;
    };
    const auto stop = qScopeGuard([&] { exchange("stop"); });
    ASSERT_TRUE(exchange("start"));

    LinuxNetworkStore store;
    QCborMap entry;
    for (const QCborValue& value : buildNetworkSnapshot(store))
        if (value.toMap().value(QStringLiteral("id")).toString() == QStringLiteral("vxdhcp0"))
            entry = value.toMap();
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_TRUE(entry.value(QStringLiteral("up")).toBool());
    EXPECT_EQ(entry.value(QStringLiteral("mode4")).toString(), QStringLiteral("dhcp"));
    EXPECT_EQ(entry.value(QStringLiteral("dhcpServer")).toString(), QStringLiteral("10.215.0.1"));
    const QString leased = entry.value(QStringLiteral("addresses")).toArray().first().toMap().value(QStringLiteral("ip")).toString();
    EXPECT_TRUE(leased.startsWith(QStringLiteral("10.215.0.5")) || leased == QStringLiteral("10.215.0.60")) << leased.toStdString();

    ASSERT_TRUE(ip({"link", "set", "vxdhcp0", "down"}));
    bool listedUp = false;
    for (const QCborValue& value : buildNetworkSnapshot(store))
        if (value.toMap().value(QStringLiteral("id")).toString() == QStringLiteral("vxdhcp0"))
            listedUp = value.toMap().value(QStringLiteral("up")).toBool();
    EXPECT_FALSE(listedUp) << "a link set down is not up, though the kernel keeps its address";
}

// A full-tunnel VPN puts its default route of least metric on the tunnel:
// the tunnel is the primary service and no subnet is suggested, as the
// NetworkManager backend says when a VPN owns the default route.
TEST_F(LinuxStore, ATunnelHoldingTheDefaultRouteIsTheDefaultAndLeavesNoSubnetToSuggest) {
    // A tun device has a carrier while a process holds it, as a VPN client does.
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        GTEST_SKIP() << "no /dev/net/tun here";
    const auto closeTun = qScopeGuard([tun] { close(tun); });
    ifreq request{};
    std::strncpy(request.ifr_name, "vxtun0", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    ASSERT_EQ(ioctl(tun, TUNSETIFF, &request), 0) << std::strerror(errno);
    ASSERT_TRUE(ip({"addr", "add", "10.8.0.6/24", "dev", "vxtun0"}));
    ASSERT_TRUE(ip({"link", "set", "vxtun0", "up"}));
    ASSERT_TRUE(ip({"route", "del", "default", "via", "10.214.7.1", "dev", "vxsnap0"}));
    ASSERT_TRUE(
        ip({"route", "add", "default", "via", "10.214.7.1", "dev", "vxsnap0", "metric", "100"}));

    LinuxNetworkStore store;
    QCborArray snapshot = buildNetworkSnapshot(store);
    ASSERT_EQ(vx::detectedSubnet(vx::parseNetworkSnapshot(snapshot), std::nullopt),
              QStringLiteral("10.214.7.0/24"))
        << "with the default route on the wire, its subnet is the suggestion";

    ASSERT_TRUE(ip({"route", "add", "default", "dev", "vxtun0", "metric", "50"}));
    snapshot = buildNetworkSnapshot(store);
    for (const QCborValue& value : snapshot) {
        const QCborMap entry = value.toMap();
        const QString id = entry.value(QStringLiteral("id")).toString();
        if (id == QStringLiteral("vxtun0")) {
            EXPECT_TRUE(entry.value(QStringLiteral("default")).toBool());
            EXPECT_TRUE(entry.value(QStringLiteral("up")).toBool());
            EXPECT_EQ(entry.value(QStringLiteral("kind")).toString(), QStringLiteral("Tunnel"));
        } else {
            EXPECT_FALSE(entry.value(QStringLiteral("default")).toBool()) << id.toStdString();
        }
    }
    EXPECT_EQ(vx::detectedSubnet(vx::parseNetworkSnapshot(snapshot), std::nullopt), std::nullopt);
}

} // namespace
