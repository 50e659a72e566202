// The kernel backend's merge of its sources, through the snapshot builder.
#include "host/network/kernel_facts.h"
#include "host/network/network_snapshot.h"
#include "qt_printers.h"

#include <QCborArray>
#include <QCborMap>
#include <gtest/gtest.h>

#include <functional>
#include <net/if.h>
#include <sys/socket.h>

using namespace vx::host;
using namespace vx::host::kernel;

namespace {

// Both flags are needed for a link to count as up: IFF_UP is the administrator's setting,
// IFF_RUNNING the carrier. Rows that need a link down remove one of them.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// The defaults describe a link that is up and belongs to no other link, since master 0 means none.
netlink::Link link(int index, const QString& name, unsigned flags = kUp, int type = 1,
                   int master = 0) {
    return {index, name, flags, type, master};
}

netlink::Address v6(int index, const QString& address, int prefix = 64) {
    return {index, AF_INET6, address, prefix, true, false};
}

// An address that is not permanent has a lifetime, which the merge takes as a sign of DHCP even
// without a lease file.
netlink::Address v4(int index, const QString& address, int prefix = 24, bool permanent = true) {
    return {index, AF_INET, address, prefix, permanent, false};
}

// eth0 (10.0.0.5/24, default route via 10.0.0.1) and tun0 (10.8.0.2/24), both up.
KernelFacts twoLinks() {
    // The rows reach into these lists by position: links[1] and addresses[1] are eth0, links[2] is
    // tun0. Changing the order here would make them alter the wrong link.
    KernelFacts facts;
    facts.links = {link(1, "lo", kUp | IFF_LOOPBACK, 772), link(2, "eth0"),
                   link(3, "tun0", kUp, 65534)};
    facts.addresses = {v4(1, "127.0.0.1", 8), v4(2, "10.0.0.5"), v4(3, "10.8.0.2")};
    // Routes name their link by name, while addresses, networkd leases and globalRouteInterface
    // use the index, so both must agree with the links above.
    facts.routes4 = {{"eth0", "10.0.0.1", 100}};
    // A fixed clock keeps the dated leases current or expired whatever day the test runs.
    facts.now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    return facts;
}

// The expiry is passed as dhclient writes it: a weekday digit followed by date and time, "epoch"
// with seconds, or "never". The server is the same in each lease made here, so a row that needs
// another one replaces it in the text.
QString dhclientLease(const QString& interfaceName, const QString& address, const QString& expire) {
    return QStringLiteral("lease {\n  interface \"%1\";\n  fixed-address %2;\n"
                          "  option dhcp-server-identifier 10.0.0.1;\n  expire %3;\n}\n")
        .arg(interfaceName, address, expire);
}

// Gives an empty map when no entry has the id; callers use isEmpty() to tell that a link is no
// service.
QCborMap entryOf(const QCborArray& snapshot, const QString& id) {
    for (const auto& entry : snapshot)
        if (entry.toMap().value(QStringLiteral("id")).toString() == id)
            return entry.toMap();
    return {};
}

// One row: change alters a fresh twoLinks(), then the entry named id is compared. Keys that
// expected does not list are not checked, so a row speaks only about its own subject.
struct Case {
    const char* what;
    std::function<void(KernelFacts&)> change;
    const char* id;
    // Expected entries of that service; an undefined value means the key is absent.
    std::vector<std::pair<const char*, QCborValue>> expected;
};

// QCborMap::value() also gives undefined for a missing key, so the loop below asks contains() for
// these rows; otherwise a key stored with an undefined value would pass as absent.
const QCborValue kAbsent = QCborValue(QCborSimpleType::Undefined);

// A lease counts only when its interface, its address and its expiry all fit and the link is up.
// The rows break one of these conditions at a time and expect the mode to fall back to unknown,
// with no server told.
TEST(KernelFacts, MergeTellsOnlyWhatTheSourcesSay) {
    // The snapshot gives the mask in dotted form, derived from the prefix length 24.
    const QCborArray eth0Address{QCborMap{{"ip", "10.0.0.5"}, {"mask", "255.255.255.0"}}};
    const std::vector<Case> cases = {
        {"a current lease of the address the link holds",
         [](KernelFacts& f) {
             f.dhclientLeases = {dhclientLease("eth0", "10.0.0.5", "3 2026/12/30 10:00:00")};
         },
         "eth0",
         {{"mode4", "dhcp"}, {"dhcpServer", "10.0.0.1"}}},
        {"a lease that never expires",
         [](KernelFacts& f) { f.dhclientLeases = {dhclientLease("eth0", "10.0.0.5", "never")}; },
         "eth0",
         {{"mode4", "dhcp"}, {"dhcpServer", "10.0.0.1"}}},
        {"an expired lease beside a permanent address",
         [](KernelFacts& f) {
             // With the lease out of play, the permanent address alone proves neither DHCP nor a
             // static setup, so the mode is unknown rather than static.
             f.dhclientLeases = {dhclientLease("eth0", "10.0.0.5", "2 2019/03/05 08:00:00")};
         },
         "eth0",
         {{"mode4", "unknown"}, {"dhcpServer", kAbsent}}},
        {"a lease expired by epoch",
         [](KernelFacts& f) {
             // The epoch form counts seconds since 1970; this value lies before the fixed clock of
             // twoLinks().
             f.dhclientLeases = {dhclientLease("eth0", "10.0.0.5", "epoch 1500000000")};
         },
         "eth0",
         {{"mode4", "unknown"}, {"dhcpServer", kAbsent}}},
        {"a lease without an expiry",
         [](KernelFacts& f) {
             // A missing expiry is not read as "never": a lease that does not say how long it
             // holds proves nothing.
             f.dhclientLeases = {
                 QStringLiteral("lease { interface \"eth0\"; fixed-address 10.0.0.5; "
                                "option dhcp-server-identifier 10.0.0.1; }")};
         },
         "eth0",
         {{"mode4", "unknown"}, {"dhcpServer", kAbsent}}},
        {"a current lease of another interface",
         [](KernelFacts& f) { f.dhclientLeases = {dhclientLease("eth1", "10.0.0.5", "never")}; },
         "eth0",
         {{"mode4", "unknown"}, {"dhcpServer", kAbsent}}},
        {"a current lease of another address",
         [](KernelFacts& f) { f.dhclientLeases = {dhclientLease("eth0", "10.0.0.6", "never")}; },
         "eth0",
         {{"mode4", "unknown"}, {"dhcpServer", kAbsent}}},
        {"the newest current lease wins",
         [](KernelFacts& f) {
             // Both leases are current and match the link, so their position decides: the later
             // one in the list counts as the newer. Only the server differs, which shows which one
             // was taken.
             f.dhclientLeases = {
                 dhclientLease("eth0", "10.0.0.5", "never"),
                 dhclientLease("eth0", "10.0.0.5", "never").replace("10.0.0.1;", "10.0.0.9;")};
         },
         "eth0",
         {{"dhcpServer", "10.0.0.9"}}},
        {"a networkd lease of the held address",
         [](KernelFacts& f) {
             // The number is the link's index, here eth0. This text carries no expiry and is still
             // accepted, unlike a dhclient lease; the address must match the one held.
             f.networkdLeases = {{2, "ADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0.2\n"}};
         },
         "eth0",
         {{"mode4", "dhcp"}, {"dhcpServer", "10.0.0.2"}}},
        {"a networkd lease of another address",
         [](KernelFacts& f) {
             // The index fits but eth0 holds another address, so the lease describes a state that
             // is no longer in force and its server must not be told.
             f.networkdLeases = {{2, "ADDRESS=10.0.0.77\nSERVER_ADDRESS=10.0.0.2\n"}};
         },
         "eth0",
         {{"mode4", "unknown"}, {"dhcpServer", kAbsent}}},
        {"an address with a lease lifetime",
         [](KernelFacts& f) { f.addresses[1].permanent = false; },
         "eth0",
         {{"mode4", "dhcp"}, {"dhcpServer", kAbsent}}},
        {"a static entry in the interfaces file",
         [](KernelFacts& f) {
             // The entry in the interfaces file is what turns unknown into static.
             f.interfacesFile = "iface eth0 inet static\n  address 10.0.0.5/24\n";
             // The expired lease is added to show that it neither hides the static entry nor
             // contributes its server.
             f.dhclientLeases = {dhclientLease("eth0", "10.0.0.5", "2 2019/03/05 08:00:00")};
         },
         "eth0",
         {{"mode4", "static"}, {"dhcpServer", kAbsent}}},
        {"a link that is up",
         [](KernelFacts&) {},
         "eth0",
         {{"up", true},
          {"default", true},
          {"addresses", eth0Address},
          {"gateways", QCborArray{"10.0.0.1"}}}},
        // A full tunnel beside the main table's default (OpenVPN's halves,
        // wg-quick's policy table): the kernel routes public traffic by tun0.
        {"the route to a public destination by a tunnel makes it the primary",
         [](KernelFacts& f) { f.globalRouteInterface = 3; },
         "tun0",
         {{"default", true}}},
        {"the route to a public destination by a tunnel leaves the main default no primary",
         [](KernelFacts& f) { f.globalRouteInterface = 3; },
         "eth0",
         {{"default", false}, {"gateways", QCborArray{"10.0.0.1"}}}},
        {"the route by a tunnel without carrier: the main default is the primary",
         [](KernelFacts& f) {
             // Index 3 is tun0, which would become the primary if it were up.
             f.globalRouteInterface = 3;
             // Without IFF_RUNNING the tunnel cannot carry traffic, so the choice falls back to
             // the default route of the main table, which is eth0's.
             f.links[2].flags = IFF_UP;
         },
         "eth0",
         {{"default", true}}},
        {"the route by a link that is no service: the main default is the primary",
         [](KernelFacts& f) { f.globalRouteInterface = 1; },
         "eth0",
         {{"default", true}}},
        {"the route by a link the reading does not hold: the main default is the primary",
         [](KernelFacts& f) { f.globalRouteInterface = 42; },
         "eth0",
         {{"default", true}}},
        {"a link set down keeps its kernel addresses but is not up",
         [](KernelFacts& f) { f.links[1].flags = IFF_RUNNING; },
         "eth0",
         {{"up", false},
          {"default", false},
          {"addresses", QCborArray{}},
          {"gateways", QCborArray{}}}},
        {"a link without carrier",
         [](KernelFacts& f) { f.links[1].flags = IFF_UP; },
         "eth0",
         {{"up", false}, {"default", false}}},
        {"a link set down with a current lease of its address",
         [](KernelFacts& f) {
             // IFF_UP is missing although the carrier is there.
             f.links[1].flags = IFF_RUNNING;
             // The lease fits in interface, address and expiry, so the mode stays unknown only
             // because the link is down. It is the same lease that gives "dhcp" in the first row.
             f.dhclientLeases = {dhclientLease("eth0", "10.0.0.5", "3 2026/12/30 10:00:00")};
         },
         "eth0",
         {{"up", false}, {"mode4", "unknown"}, {"dhcpServer", kAbsent}}},
        {"a link without carrier with a current networkd lease",
         [](KernelFacts& f) {
             // The other way to be down: set up but without carrier. The networkd lease must be
             // ignored just like the dhclient one.
             f.links[1].flags = IFF_UP;
             f.networkdLeases = {{2, "ADDRESS=10.0.0.5\nSERVER_ADDRESS=10.0.0.1\n"}};
         },
         "eth0",
         {{"up", false}, {"mode4", "unknown"}, {"dhcpServer", kAbsent}}},
        {"a VPN link with its own DNS servers",
         [](KernelFacts& f) {
             // The list holds the global servers, then the servers by link index. The first member
             // is true in the rows that have servers of single links and false in those with the
             // resolver file alone.
             f.resolver = {true, {"9.9.9.9"}, {{3, {"10.8.0.1"}}}};
         },
         "tun0",
         {{"dns", QCborArray{"10.8.0.1"}}, {"kind", "Tunnel"}, {"default", false}}},
        {"the primary service gets only the global servers",
         [](KernelFacts& f) {
             // Same resolver as the row before, seen from the primary: the tunnel's own server
             // must not leak into eth0's list.
             f.resolver = {true, {"9.9.9.9"}, {{3, {"10.8.0.1"}}}};
         },
         "eth0",
         {{"dns", QCborArray{"9.9.9.9"}}, {"kind", "Ethernet"}}},
        {"global DNS only: the resolver file is the primary's",
         [](KernelFacts& f) {
             // With no servers known by link, the file's servers can be given to one service only,
             // and the primary is the one whose traffic they serve.
             f.resolver = {false, {"192.168.1.1"}, {}};
         },
         "eth0",
         {{"dns", QCborArray{"192.168.1.1"}}}},
        {"global DNS only: no other service has it",
         [](KernelFacts& f) {
             // The key is still present, with an empty list, so a reader can tell "no servers"
             // from a missing field.
             f.resolver = {false, {"192.168.1.1"}, {}};
         },
         "tun0",
         {{"dns", QCborArray{}}}},
        {"sysfs names a wireless link",
         [](KernelFacts& f) { f.sysfs["eth0"].wireless = true; },
         "eth0",
         {{"kind", "IEEE80211"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so a change cannot carry over into the next one.
        KernelFacts facts = twoLinks();
        c.change(facts);
        KeyValueNetworkStore store = mergeKernelFacts(facts);
        const QCborArray snapshot = buildNetworkSnapshot(store);
        // lo holds an IPv4 address, which is otherwise enough to be a service, so the loopback
        // rule has to outweigh that one.
        EXPECT_TRUE(entryOf(snapshot, "lo").isEmpty()) << "loopback is no service";
        const QCborMap entry = entryOf(snapshot, c.id);
        // A failed ASSERT leaves the whole test, so the rows after a missing entry do not run.
        ASSERT_FALSE(entry.isEmpty());
        for (const auto& [key, value] : c.expected) {
            if (value.isUndefined())
                EXPECT_FALSE(entry.contains(QLatin1String(key))) << key;
            else
                EXPECT_EQ(entry.value(QLatin1String(key)), value) << key;
        }
    }
}

// Beside eth0 and tun0 of twoLinks(), link 4 is made as each row says.
TEST(KernelFacts, OnlyLinksWithIpv4OrARoleOfTheirOwnAreServices) {
    // A link with IPv4 is a service even when down. Without IPv4 it must be up and also have one
    // of these: hardware of its own and no master, an IPv6 address beyond link-local, a default
    // route of either family, or the kernel's route to public destinations.
    const struct {
        const char* what;
        std::function<void(KernelFacts&)> make;
        bool service;
    } rows[] = {
        {"a container veth with only its link-local address",
         [](KernelFacts& f) {
             f.links.push_back(link(4, "veth1a2b"));
             f.addresses.push_back(v6(4, "fe80::a8c1:abff:fe00:1"));
         },
         false},
        {"a bridge port with only its link-local address, though it is hardware",
         [](KernelFacts& f) {
             // The master, 9, is not among the links; a number other than 0 is enough to make this
             // a port, and that outweighs the hardware set below.
             f.links.push_back(link(4, "enp3s0", kUp, 1, 9));
             f.addresses.push_back(v6(4, "fe80::1"));
             f.sysfs["enp3s0"].device = true;
         },
         false},
        {"a tap with only its link-local address",
         [](KernelFacts& f) {
             f.links.push_back(link(4, "tap0"));
             f.addresses.push_back(v6(4, "fe80::2"));
             f.sysfs["tap0"].tun = true;
         },
         false},
        {"a network card that is up, waiting for an IPv4 lease",
         [](KernelFacts& f) {
             f.links.push_back(link(4, "wlp2s0"));
             f.addresses.push_back(v6(4, "fe80::3"));
             f.sysfs["wlp2s0"] = {-1, true, false, false, true};
         },
         true},
        {"a network card that is up with no address at all",
         [](KernelFacts& f) {
             f.links.push_back(link(4, "enp4s0"));
             f.sysfs["enp4s0"].device = true;
         },
         true},
        {"a network card that is down",
         [](KernelFacts& f) {
             // The row above keeps this same card when it is up, so hardware counts only together
             // with both flags.
             f.links.push_back(link(4, "enp4s0", IFF_RUNNING));
             f.addresses.push_back(v6(4, "fe80::4"));
             f.sysfs["enp4s0"].device = true;
         },
         false},
        {"a link up with a unique-local IPv6 address",
         [](KernelFacts& f) {
             f.links.push_back(link(4, "wg0", kUp, 65534));
             f.addresses.push_back(v6(4, "fd00:7::2"));
         },
         true},
        {"a link down with a global IPv6 address",
         [](KernelFacts& f) {
             // IFF_UP alone means no carrier. A global IPv6 address does not save a link that is
             // down, while IPv4 does in the last row.
             f.links.push_back(link(4, "wg0", IFF_UP, 65534));
             f.addresses.push_back(v6(4, "2001:db8::2"));
         },
         false},
        {"a link up whose only address is link-local, with an IPv6 default route",
         [](KernelFacts& f) {
             f.links.push_back(link(4, "ppp0", kUp, 512));
             f.addresses.push_back(v6(4, "fe80::5"));
             // The link-local address counts for nothing here; the default route is what makes the
             // link a service.
             f.routes6 = {{"ppp0", "fe80::1", 1024}};
         },
         true},
        {"a link up with no address and an IPv4 default route",
         [](KernelFacts& f) {
             f.links.push_back(link(4, "tun1", kUp, 65534));
             // The gateway is empty, as on a point-to-point link, and the route must still count
             // as a default route.
             f.routes4.push_back({"tun1", "", 50});
         },
         true},
        {"a link up with no address that the kernel routes public traffic by",
         [](KernelFacts& f) {
             f.links.push_back(link(4, "wg1", kUp, 65534));
             f.globalRouteInterface = 4;
         },
         true},
        {"a link set down that holds IPv4",
         [](KernelFacts& f) {
             // Neither flag is set, so the IPv4 address added next is the only thing that can keep
             // this link.
             f.links.push_back(link(4, "veth9", 0));
             f.addresses.push_back(v4(4, "10.9.0.1"));
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        KernelFacts facts = twoLinks();
        row.make(facts);
        // Takes the last link as the one under test, so a row has to append its link and not
        // insert it earlier.
        const QString name = facts.links.back().name;
        QStringList kept;
        for (const netlink::Link& l : survivingServices(facts))
            kept << l.name;
        // The rule is checked on the filter here and on the finished snapshot below, so that the
        // two cannot disagree about what a service is.
        EXPECT_EQ(kept.contains(name), row.service) << kept.join(' ').toStdString();
        EXPECT_TRUE(kept.contains("eth0") && kept.contains("tun0"));
        KeyValueNetworkStore store = mergeKernelFacts(facts);
        EXPECT_EQ(!entryOf(buildNetworkSnapshot(store), name).isEmpty(), row.service);
    }
}

// On a container host, links with only a link-local address sort before the
// Wi-Fi; they are no services, so the cap keeps the Wi-Fi and its default.
TEST(KernelFacts, SeventyLinkLocalLinksDoNotCrowdOutTheDefaultService) {
    KernelFacts facts;
    facts.now = QDateTime::currentDateTimeUtc();
    // Seventy links are more than the cap of 64. The padded names, veth00 to veth69, all sort
    // before wlp2s0, so capping before filtering would lose the Wi-Fi.
    for (int i = 0; i < 70; ++i) {
        facts.links.push_back(
            link(i + 10, QStringLiteral("veth%1").arg(i, 2, 10, QLatin1Char('0'))));
        facts.addresses.push_back(v6(i + 10, QStringLiteral("fe80::%1").arg(i + 1)));
    }
    facts.links.push_back(link(3, "wlp2s0"));
    facts.addresses.push_back(v4(3, "192.168.1.20"));
    facts.routes4 = {{"wlp2s0", "192.168.1.1", 600}};
    facts.sysfs["wlp2s0"] = {-1, true, false, false, true};
    KeyValueNetworkStore store = mergeKernelFacts(facts);
    const QCborArray snapshot = buildNetworkSnapshot(store);
    // Exactly one entry: the link-local links are gone, not merely placed behind the Wi-Fi.
    ASSERT_EQ(snapshot.size(), 1);
    const QCborMap wifi = entryOf(snapshot, "wlp2s0");
    EXPECT_TRUE(wifi.value(QStringLiteral("default")).toBool());
    EXPECT_EQ(wifi.value(QStringLiteral("kind")).toString(), QStringLiteral("IEEE80211"));
}

TEST(KernelFacts, ThreeHundredInterfacesGiveTheFirstSixtyFourOnly) {
    KernelFacts facts;
    facts.now = QDateTime::currentDateTimeUtc();
    // Added from the highest number down, so the first 64 in order of input would be dummy299 to
    // dummy236. Expecting dummy000 to dummy063 proves that the links are sorted before the cap
    // applies.
    for (int i = 299; i >= 0; --i) {
        facts.links.push_back(
            link(i + 10, QStringLiteral("dummy%1").arg(i, 3, 10, QLatin1Char('0'))));
        facts.addresses.push_back(
            v4(i + 10, QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200 + 1), 16));
    }
    facts.links.push_back(link(5, "nowhere")); // no address, no hardware: no service
    const auto kept = survivingServices(facts);
    // Must be an ASSERT, because front() and back() on an empty result would be undefined.
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(kept.front().name, QStringLiteral("dummy000"));
    EXPECT_EQ(kept.back().name, QStringLiteral("dummy063"));

    KeyValueNetworkStore store = mergeKernelFacts(facts);
    const QCborArray snapshot = buildNetworkSnapshot(store);
    ASSERT_EQ(snapshot.size(), 64);
    // The snapshot has to keep both the cap and the order, so its last entry is the last survivor.
    EXPECT_EQ(snapshot.last().toMap().value(QStringLiteral("id")).toString(),
              QStringLiteral("dummy063"));
}

} // namespace
