// The Linux network store against interfaces and routes this test makes in
// the network namespace of in_netns.sh, compared with what iproute2 reports.
#include "host/network/network_snapshot.h"
#include "host/network/network_store_linux.h"
#include "network/network_details.h"
#include "qt_printers.h"
#include "sweep/scan_target.h"

#include <QCborArray>
#include <QCborMap>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vx::host;

namespace {

// True only if the command ran, ended within 5 seconds and returned 0. A program that cannot start
// or that hangs counts as a failure, because waitForFinished is then false and the exit code is
// not looked at.
bool ip(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

// Asks iproute2 for its JSON form, which gives the tests a reading of the kernel that does not
// pass through the store. A command that fails or prints nothing parses to an empty array, so
// callers that need a result check its size first.
QJsonArray ipJson(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ip"), QStringList{"-j"} + arguments);
    process.waitForFinished(5000);
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array();
}

// Waits until every named link holds its link-local address, which the
// kernel adds only once the link has come up with a carrier.
bool linkLocalOn(const QStringList& names) {
    // The 20 seconds bound the whole wait, not one name. Each round starts from a fresh set, so
    // all names must hold their address in the same reading.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        QSet<QString> ready;
        // A link counts only if the reply lists an address for it; an entry with an empty
        // addr_info is passed over.
        for (const auto& link : ipJson({"-6", "addr", "show", "scope", "link"}))
            if (!link.toObject().value("addr_info").toArray().isEmpty())
                ready << link.toObject().value("ifname").toString();
        if (std::all_of(names.begin(), names.end(),
                        [&](const QString& n) { return ready.contains(n); }))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Lets a test look services up by interface name, whatever their order in the snapshot. Should two
// entries share an id, the later one replaces the earlier.
QHash<QString, QCborMap> entriesById(const QCborArray& snapshot) {
    QHash<QString, QCborMap> entries;
    for (const auto& value : snapshot)
        entries.insert(value.toMap().value(QStringLiteral("id")).toString(), value.toMap());
    return entries;
}

// Runs `ip -batch` over the given lines.
bool ipBatch(const QStringList& lines) {
    // One process makes many changes, which keeps the tests with dozens of links quick. Closing
    // the write channel gives ip its end of input; without it ip would go on waiting for lines
    // until the 30 seconds ran out. ip stops at the first line that fails, and the lines before it
    // stay applied.
    QProcess process;
    process.start(QStringLiteral("ip"), {"-batch", "-"});
    process.write(lines.join('\n').toUtf8() + '\n');
    process.closeWriteChannel();
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// Turns a prefix length of 0 to 32 into the dotted mask the snapshot uses. For 20, all ones
// shifted left by 12 give 0xFFFFF000, which prints as 255.255.240.0. Zero is handled apart because
// shifting a 32-bit value by 32 is undefined in C++.
QString maskOf(int prefix) {
    const quint32 mask = prefix == 0 ? 0 : ~quint32{0} << (32 - prefix);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(mask >> 24)
        .arg(mask >> 16 & 255)
        .arg(mask >> 8 & 255)
        .arg(mask & 255);
}

// Gives each test a fresh veth pair: vxsnap0 carries a static IPv4 address, a unique-local IPv6
// address and both default routes, while vxsnap1 is only brought up. The tests add their own links
// beside it and rely on vxsnap0 being the default service until they change the routes.
class LinuxStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The steps below change addresses and default routes, so they run only where the variable
        // says the namespace is the test's own. Skipping here also skips the body of the test.
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
        ASSERT_TRUE(ip({"link", "add", "vxsnap0", "type", "veth", "peer", "name", "vxsnap1"}));
        ASSERT_TRUE(ip({"addr", "add", "10.214.7.5/24", "dev", "vxsnap0"}));
        // With nodad the address is usable at once; otherwise it would stay tentative while the
        // kernel looks for duplicates.
        ASSERT_TRUE(ip({"addr", "add", "fd00:7::5/64", "dev", "vxsnap0", "nodad"}));
        // A veth end has a carrier only while its peer is up too, so both ends are raised although
        // the tests mostly look at vxsnap0.
        ASSERT_TRUE(ip({"link", "set", "vxsnap1", "up"}));
        ASSERT_TRUE(ip({"link", "set", "vxsnap0", "up"}));
        // The routes come last: the kernel accepts a gateway only if it can be reached, which
        // takes the address and a link that is up. No metric is given, so this IPv4 route has
        // metric 0, the most preferred.
        ASSERT_TRUE(ip({"route", "add", "default", "via", "10.214.7.1", "dev", "vxsnap0"}));
        ASSERT_TRUE(ip({"-6", "route", "add", "default", "via", "fd00:7::1", "dev", "vxsnap0"}));
    }
    // Deleting one end of a veth pair removes the other as well, and the addresses and routes on
    // both go with them.
    void TearDown() override { ip({"link", "del", "vxsnap0"}); }
};

TEST_F(LinuxStore, TheSnapshotShowsWhatTheKernelHolds) {
    // Without this wait vxsnap1 might be missing from the snapshot merely because it had no
    // address yet, and the check below would prove nothing about link-local addresses.
    ASSERT_TRUE(linkLocalOn({"vxsnap1"}));
    LinuxNetworkStore store;
    const QCborArray snapshot = buildNetworkSnapshot(store);

    QHash<QString, QCborMap> entries = entriesById(snapshot);
    EXPECT_FALSE(entries.contains(QStringLiteral("lo"))) << "loopback is not a network service";

    // Every interface with IPv4 as iproute2 lists them, with the same addresses
    // (none of these links has hardware, IPv6 beyond link-local, or a
    // default route without IPv4); the one with only link-local is no service.
    EXPECT_FALSE(entries.contains(QStringLiteral("vxsnap1")))
        << "a veth with only link-local IPv6 is no service";
    for (const auto& link : ipJson({"addr", "show"})) {
        const QString name = link.toObject().value("ifname").toString();
        QSet<QString> expected;
        bool ipv4 = false;
        for (const auto& info : link.toObject().value("addr_info").toArray()) {
            const QJsonObject a = info.toObject();
            const int prefix = a.value("prefixlen").toInt();
            ipv4 = ipv4 || a.value("family").toString() == "inet";
            expected << (a.value("family").toString() == "inet"
                             ? a.value("local").toString() + " mask " + maskOf(prefix)
                             : a.value("local").toString() + " prefix " + QString::number(prefix));
        }
        if (name == QStringLiteral("lo") || !ipv4)
            continue;
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(entries.contains(name));
        QSet<QString> listed;
        // The snapshot marks the family by its key: an IPv4 address has "mask", an IPv6 address
        // has "prefix". Gathering them in a set leaves the order of the addresses out of the
        // comparison.
        for (const auto& value : entries[name].value(QStringLiteral("addresses")).toArray()) {
            const QCborMap a = value.toMap();
            listed << (a.contains(QStringLiteral("mask"))
                           ? a.value("ip").toString() + " mask " + a.value("mask").toString()
                           : a.value("ip").toString() + " prefix " +
                                 QString::number(a.value("prefix").toInteger()));
        }
        EXPECT_EQ(listed, expected);
        // The kernel knows no connection name, so the interface name stands in both places, as in
        // "vxsnap0 (vxsnap0)".
        EXPECT_EQ(entries[name].value(QStringLiteral("name")).toString(), name + " (" + name + ")");
    }

    const QCborMap snap = entries.value(QStringLiteral("vxsnap0"));
    EXPECT_TRUE(snap.value(QStringLiteral("up")).toBool());
    EXPECT_TRUE(snap.value(QStringLiteral("default")).toBool());
    EXPECT_EQ(snap.value(QStringLiteral("kind")).toString(), QStringLiteral("Ethernet"));
    // Arrays compare in order, so this also fixes that the IPv4 gateway comes before the IPv6 one.
    EXPECT_EQ(snap.value(QStringLiteral("gateways")).toArray(),
              (QCborArray{"10.214.7.1", "fd00:7::1"}));
    EXPECT_EQ(snap.value(QStringLiteral("mode4")).toString(), QStringLiteral("unknown"))
        << "a static address proves no method";
    EXPECT_FALSE(snap.contains(QStringLiteral("dhcpServer")));
    // Checks the ground the test stands on: iproute2 must see one IPv4 default route, on vxsnap0,
    // for the "default" flags to mean what is expected of them.
    const QJsonArray routes = ipJson({"route", "show", "default"});
    ASSERT_EQ(routes.size(), 1);
    EXPECT_EQ(routes[0].toObject().value("gateway").toString(), QStringLiteral("10.214.7.1"));
    EXPECT_EQ(routes[0].toObject().value("dev").toString(), QStringLiteral("vxsnap0"));

    for (const QString& other : entries.keys()) {
        if (other != QStringLiteral("vxsnap0")) {
            EXPECT_FALSE(entries[other].value(QStringLiteral("default")).toBool())
                << other.toStdString();
        }
    }
}

TEST_F(LinuxStore, OnlyLinksWithIpv4OrARoleOfTheirOwnAreServices) {
    // Set up before any link exists, so that a failed assertion further down still cleans up. Four
    // deletions are enough for seven links, since each veth end takes its peer along. Links that
    // were never made only make ip fail, and that result is ignored.
    const auto cleanup = qScopeGuard([] {
        for (const char* name : {"vxbr0", "vxport0", "vxv6a", "vxdown0"})
            ip({"link", "del", name});
    });
    // The bridge is made on its own, ahead of the batch, so that a kernel without bridges skips
    // the test while any other failure fails it.
    if (!ip({"link", "add", "vxbr0", "type", "bridge"}))
        GTEST_SKIP() << "the kernel here cannot make a bridge (bridge module)";
    // vxdown0 gets an IPv4 address but neither it nor its peer is ever set up; that is the case of
    // a link that is down and still a service. The other links are all raised so that they gain
    // link-local addresses.
    ASSERT_TRUE(ipBatch(
        {"link add vxport0 type veth peer name vxport1", "link set vxport0 master vxbr0",
         "link add vxv6a type veth peer name vxv6b", "addr add fd00:8::5/64 dev vxv6a nodad",
         "link add vxdown0 type veth peer name vxdown1", "addr add 10.214.9.5/24 dev vxdown0",
         "link set vxport1 up", "link set vxport0 up", "link set vxbr0 up", "link set vxv6b up",
         "link set vxv6a up"}));
    // The rows that expect no service are only meaningful once these links hold the link-local
    // address that must not count.
    ASSERT_TRUE(linkLocalOn({"vxbr0", "vxport0", "vxport1", "vxv6a", "vxv6b"}));

    LinuxNetworkStore store;
    const QHash<QString, QCborMap> entries = entriesById(buildNetworkSnapshot(store));
    const struct {
        const char* id;
        bool service;
        const char* what;
    } rows[] = {
        {"vxbr0", false, "a bridge with only link-local IPv6"},
        {"vxport0", false, "a bridge port"},
        {"vxport1", false, "a veth with only link-local IPv6"},
        {"vxv6b", false, "a veth with only link-local IPv6"},
        {"vxv6a", true, "a link up with a unique-local IPv6 address"},
        {"vxdown0", true, "a link set down that holds IPv4"},
        {"vxsnap0", true, "a link with IPv4 and the default route"},
    };
    // EXPECT rather than ASSERT, so one run reports every row that is wrong.
    for (const auto& row : rows)
        EXPECT_EQ(entries.contains(QLatin1String(row.id)), row.service)
            << row.id << ": " << row.what;
    // Being listed and being up are separate: the IPv4 address keeps vxdown0 in the list, and its
    // "up" flag is still false.
    EXPECT_FALSE(entries.value(QStringLiteral("vxdown0")).value(QStringLiteral("up")).toBool());
    EXPECT_TRUE(entries.value(QStringLiteral("vxv6a")).value(QStringLiteral("up")).toBool());
}

// A container host: many veths with only link-local IPv6 sort before the
// link that carries IPv4 and the default route; that link, its default and
// the subnet suggestion must survive the cap of 64 services.
TEST_F(LinuxStore, SeventyLinkLocalVethsDoNotCrowdOutTheDefaultService) {
    QStringList make, names;
    for (int i = 0; i < 70; ++i) {
        // The number is padded to two digits, so 7 gives vxa07 and vxb07. All 140 names sort
        // before vxsnap0, which therefore lies far beyond the first 64 links by name.
        const QString a = QStringLiteral("vxa%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString b = QStringLiteral("vxb%1").arg(i, 2, 10, QLatin1Char('0'));
        make << QStringLiteral("link add %1 type veth peer name %2").arg(a, b);
        names << a << b;
    }
    // These lines follow all the "link add" lines in the same batch, so both ends of every pair
    // exist before either is raised.
    for (const QString& name : names)
        make << QStringLiteral("link set %1 up").arg(name);
    // Removing the vxa end of each pair removes its vxb end too, so 70 lines clear 140 links.
    const auto cleanup = qScopeGuard([&] {
        QStringList remove;
        for (int i = 0; i < 70; ++i)
            remove << QStringLiteral("link del vxa%1").arg(i, 2, 10, QLatin1Char('0'));
        ipBatch(remove);
    });
    ASSERT_TRUE(ipBatch(make));
    ASSERT_TRUE(linkLocalOn(names));

    LinuxNetworkStore store;
    const QCborArray snapshot = buildNetworkSnapshot(store);
    const QHash<QString, QCborMap> entries = entriesById(snapshot);
    // None of the link-local veths may take a place in the list, not even while there is room
    // below the cap.
    for (const QString& name : names)
        EXPECT_FALSE(entries.contains(name)) << name.toStdString();
    ASSERT_TRUE(entries.contains(QStringLiteral("vxsnap0")));
    EXPECT_TRUE(entries.value(QStringLiteral("vxsnap0")).value(QStringLiteral("default")).toBool());

    // The app's own reading of the reply suggests the default service's subnet.
    EXPECT_EQ(vx::detectedSubnet(vx::parseNetworkSnapshot(QCborValue(snapshot)), std::nullopt),
              std::optional<QString>(QStringLiteral("10.214.7.0/24")));
}

// A reading whose dump the kernel refuses, twice, opens no connection, so the
// snapshot is empty rather than short of links; one refusal is retried. (On a
// socket that asks for strict checks the kernel ends our dump requests with
// an error.)
TEST_F(LinuxStore, AReadingTheKernelRefusesIsNoReading) {
    // Opens the same kind of socket the store uses, but with strict checking turned on. A failed
    // open is handed on as its negative descriptor, without touching its options.
    const auto strict = [] {
        const int fd = netlink::openRouteSocket();
        const int on = 1;
        if (fd >= 0)
            ::setsockopt(fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on);
        return fd;
    };
    int opened = 0;
    // The store calls this function for each attempt at a reading, so the counter shows how many
    // attempts one open() makes: the first and a single retry.
    LinuxNetworkStore refused([&] {
        ++opened;
        return strict();
    });
    // No connection is what the builder answers with the empty list.
    EXPECT_EQ(refused.open(QStringLiteral("VX local network details")), nullptr);
    EXPECT_EQ(opened, 2);

    opened = 0;
    // Only the first socket is strict. The second attempt gets an ordinary one, and its reading
    // must be complete, as if nothing had been refused.
    LinuxNetworkStore once([&] { return ++opened == 1 ? strict() : netlink::openRouteSocket(); });
    const QHash<QString, QCborMap> entries = entriesById(buildNetworkSnapshot(once));
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(entries.contains(QStringLiteral("vxsnap0")));
    // Neither this test nor the fixture creates vxnear0; it has to exist in the namespace
    // beforehand.
    EXPECT_TRUE(entries.contains(QStringLiteral("vxnear0")));
}

TEST_F(LinuxStore, AnAddressWithALeaseLifetimeCountsAsDhcp) {
    // A finite valid_lft makes the kernel hold the address as temporary, and the store takes that
    // as a sign of DHCP. The static address on vxsnap0 has no such limit and reads "unknown". The
    // IPv4 address is also what turns vxsnap1 into a service here.
    ASSERT_TRUE(ip({"addr", "add", "10.214.8.5/24", "dev", "vxsnap1", "valid_lft", "600",
                    "preferred_lft", "600"}));
    LinuxNetworkStore store;
    const QCborArray snapshot = buildNetworkSnapshot(store);
    // The checks sit inside a loop, so a snapshot without vxsnap1 would pass them all unnoticed;
    // this flag makes that a failure.
    bool seen = false;
    for (const auto& value : snapshot) {
        const QCborMap entry = value.toMap();
        if (entry.value(QStringLiteral("id")).toString() != QStringLiteral("vxsnap1"))
            continue;
        seen = true;
        EXPECT_EQ(entry.value(QStringLiteral("mode4")).toString(), QStringLiteral("dhcp"));
        // Both default routes run over vxsnap0, so a leased address alone must not bring a gateway
        // with it.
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
    const QString script =
        qEnvironmentVariable("VX_SOURCE_DIR") + QStringLiteral("/tests/system/dhcp_exchange.sh");
    const auto exchange = [&](const char* step) {
        return QProcess::execute(QStringLiteral("sh"), {script, QLatin1String(step), dir.path()}) ==
               0;
    };
    // Declared after the temporary directory and therefore run before it is deleted, so the "stop"
    // step still finds its files. It is also in place before "start", which covers a start that
    // fails halfway.
    const auto stop = qScopeGuard([&] { exchange("stop"); });
    ASSERT_TRUE(exchange("start"));

    LinuxNetworkStore store;
    QCborMap entry;
    for (const auto& value : buildNetworkSnapshot(store))
        if (value.toMap().value(QStringLiteral("id")).toString() == QStringLiteral("vxdhcp0"))
            entry = value.toMap();
    // The entry stays empty if vxdhcp0 is not in the snapshot, so this stops the test before the
    // fields are read.
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_TRUE(entry.value(QStringLiteral("up")).toBool());
    EXPECT_EQ(entry.value(QStringLiteral("mode4")).toString(), QStringLiteral("dhcp"));
    EXPECT_EQ(entry.value(QStringLiteral("dhcpServer")).toString(), QStringLiteral("10.215.0.1"));
    const QString leased = entry.value(QStringLiteral("addresses"))
                               .toArray()
                               .first()
                               .toMap()
                               .value(QStringLiteral("ip"))
                               .toString();
    EXPECT_TRUE(leased.startsWith(QStringLiteral("10.215.0.5")) ||
                leased == QStringLiteral("10.215.0.60"))
        << leased.toStdString();

    ASSERT_TRUE(ip({"link", "set", "vxdhcp0", "down"}));
    // Stays false both when the entry is gone and when it is listed as down. Only an entry still
    // marked up fails the check.
    bool listedUp = false;
    for (const auto& value : buildNetworkSnapshot(store))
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
    // The device is not made persistent, so closing the descriptor removes vxtun0 with its address
    // and routes. It must stay open until the last snapshot has been read.
    const auto closeTun = qScopeGuard([tun] { close(tun); });
    ifreq request{};
    // The structure starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name always
    // ends in a null byte.
    std::strncpy(request.ifr_name, "vxtun0", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    ASSERT_EQ(ioctl(tun, TUNSETIFF, &request), 0) << std::strerror(errno);
    ASSERT_TRUE(ip({"addr", "add", "10.8.0.6/24", "dev", "vxtun0"}));
    ASSERT_TRUE(ip({"link", "set", "vxtun0", "up"}));
    // The fixture's route has metric 0 and would win over any route the tunnel could add. It is
    // put back with metric 100 so that the tunnel's metric of 50 is the lower one.
    ASSERT_TRUE(ip({"route", "del", "default", "via", "10.214.7.1", "dev", "vxsnap0"}));
    ASSERT_TRUE(
        ip({"route", "add", "default", "via", "10.214.7.1", "dev", "vxsnap0", "metric", "100"}));

    LinuxNetworkStore store;
    QCborArray snapshot = buildNetworkSnapshot(store);
    ASSERT_EQ(vx::detectedSubnet(vx::parseNetworkSnapshot(snapshot), std::nullopt),
              QStringLiteral("10.214.7.0/24"))
        << "with the default route on the wire, its subnet is the suggestion";

    ASSERT_TRUE(ip({"route", "add", "default", "dev", "vxtun0", "metric", "50"}));
    // The same store is asked again, so this also shows that a snapshot follows a route change
    // without a new store.
    snapshot = buildNetworkSnapshot(store);
    for (const auto& value : snapshot) {
        const QCborMap entry = value.toMap();
        const QString id = entry.value(QStringLiteral("id")).toString();
        if (id == QStringLiteral("vxtun0")) {
            EXPECT_TRUE(entry.value(QStringLiteral("default")).toBool());
            EXPECT_TRUE(entry.value(QStringLiteral("up")).toBool());
            EXPECT_EQ(entry.value(QStringLiteral("kind")).toString(), QStringLiteral("Tunnel"));
        } else {
            // The IPv6 default route is still on vxsnap0, yet vxsnap0 must not be flagged: the
            // IPv4 route through the tunnel decides.
            EXPECT_FALSE(entry.value(QStringLiteral("default")).toBool()) << id.toStdString();
        }
    }
    EXPECT_EQ(vx::detectedSubnet(vx::parseNetworkSnapshot(snapshot), std::nullopt), std::nullopt);
}

// A full-tunnel VPN that leaves the main table's default on the wire: OpenVPN's
// def1 puts two halves of the address space on the tunnel, wg-quick a policy
// rule that sends unmarked traffic to a table of its own. The route the kernel
// takes to a public destination is the tunnel's, so the tunnel is the primary
// service and no subnet is suggested, as NetworkManager's Default says.
TEST_F(LinuxStore, AFullTunnelBesideTheMainDefaultIsTheDefaultAndLeavesNoSubnetToSuggest) {
    // A tun device has a carrier while a process holds it, as a VPN client does.
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        GTEST_SKIP() << "no /dev/net/tun here";
    // Closing the descriptor ends vxtun1, which both styles in the loop share, so it stays open
    // for the whole test.
    const auto closeTun = qScopeGuard([tun] { close(tun); });
    ifreq request{};
    std::strncpy(request.ifr_name, "vxtun1", IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    ASSERT_EQ(ioctl(tun, TUNSETIFF, &request), 0) << std::strerror(errno);
    ASSERT_TRUE(ipBatch({"addr add 10.9.0.2/24 dev vxtun1", "link set vxtun1 up"}));

    const struct {
        const char* style;
        QStringList add, remove;
    } styles[] = {
        {"OpenVPN def1",
         {"route add 0.0.0.0/1 via 10.9.0.1 dev vxtun1",
          "route add 128.0.0.0/1 via 10.9.0.1 dev vxtun1"},
         {"route del 0.0.0.0/1", "route del 128.0.0.0/1"}},
        {"wg-quick",
         {"route add default dev vxtun1 table 51820", "rule add not fwmark 0xca6c table 51820",
          "rule add table main suppress_prefixlength 0"},
         {"rule del table main suppress_prefixlength 0", "rule del not fwmark 0xca6c table 51820",
          "route flush table 51820"}},
    };
    for (const auto& style : styles) {
        SCOPED_TRACE(style.style);
        LinuxNetworkStore store;
        // Checked for each style, so the second round also proves that the first style's routes
        // were fully undone.
        ASSERT_EQ(
            vx::detectedSubnet(vx::parseNetworkSnapshot(buildNetworkSnapshot(store)), std::nullopt),
            QStringLiteral("10.214.7.0/24"))
            << "before the tunnel takes the traffic, the wire's subnet is the suggestion";

        ASSERT_TRUE(ipBatch(style.add));
        // Runs at the end of each round, not of the test, and gives the next style the untouched
        // routes it needs.
        const auto undo = qScopeGuard([&] { ipBatch(style.remove); });
        // Together with the lookup below this proves the setup: the main table still names the
        // wire, while real traffic takes the tunnel. A store that read only the main table's
        // default would pick vxsnap0 here.
        const QJsonArray mainDefault = ipJson({"route", "show", "default"});
        ASSERT_EQ(mainDefault.size(), 1);
        ASSERT_EQ(mainDefault[0].toObject().value("dev").toString(), QStringLiteral("vxsnap0"))
            << "the main table's default stays on the wire";
        const QJsonArray routed = ipJson({"route", "get", "8.8.8.8"});
        ASSERT_EQ(routed.size(), 1);
        ASSERT_EQ(routed[0].toObject().value("dev").toString(), QStringLiteral("vxtun1"));

        const QCborArray snapshot = buildNetworkSnapshot(store);
        const QHash<QString, QCborMap> entries = entriesById(snapshot);
        ASSERT_TRUE(entries.contains(QStringLiteral("vxtun1")));
        EXPECT_TRUE(
            entries.value(QStringLiteral("vxtun1")).value(QStringLiteral("default")).toBool());
        EXPECT_EQ(entries.value(QStringLiteral("vxtun1")).value(QStringLiteral("kind")).toString(),
                  QStringLiteral("Tunnel"));
        // vxsnap0 is among these: it still holds the main table's default route and must
        // nevertheless not be flagged.
        for (const QString& id : entries.keys()) {
            if (id != QStringLiteral("vxtun1")) {
                EXPECT_FALSE(entries.value(id).value(QStringLiteral("default")).toBool())
                    << id.toStdString();
            }
        }
        EXPECT_EQ(vx::detectedSubnet(vx::parseNetworkSnapshot(snapshot), std::nullopt),
                  std::nullopt);
    }
}

} // namespace
