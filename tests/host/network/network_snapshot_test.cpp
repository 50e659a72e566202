/*
 * Checks how network state becomes a snapshot, from the raw stores up to the answer a caller
 * receives. The first tests fill an in-memory key/value store and compare the entries built from
 * it. The channel tests send a "snapshot" call to a handler, which reads the store on a worker
 * thread and answers on the thread that called; stores and answers that block on atomic flags fix
 * the order of events between the two. The last tests feed literal text to the Linux parsers for
 * routes, resolvers, leases and interface settings. Tests that block a worker must release it
 * before they wait for snapshotPool() to finish.
 */
#include "core/local_names.h"
#include "host/network/network_snapshot.h"
#include "host/network/network_sources.h"
#include "test_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

// Keys are QString so that a test can write them as plain literals. A repeated key keeps its last
// value, because insert replaces.
QCborMap dict(std::initializer_list<std::pair<QString, QCborValue>> entries) {
    QCborMap map;
    for (const auto& [key, value] : entries)
        map.insert(key, value);
    return map;
}

// Returns the first entry with this id, or an empty map. Fields of an empty map read as "", false
// or an empty array, so a missing entry would pass the checks that expect absence; the idsOf
// comparison made first rules that out.
QCborMap entryOf(const QCborArray& snapshot, const QString& id) {
    for (const auto& entry : snapshot)
        if (entry.toMap().value(QStringLiteral("id")).toString() == id)
            return entry.toMap();
    return {};
}

// Keeps the snapshot's order, so comparing the result with a list checks the order of the entries
// as well as their ids.
QStringList idsOf(const QCborArray& snapshot) {
    QStringList ids;
    for (const auto& entry : snapshot)
        ids << entry.toMap().value(QStringLiteral("id")).toString();
    return ids;
}

// Compared as a whole with the entry's note, so a change of wording in the builder has to be
// repeated here.
const QString kNote =
    QStringLiteral("Service-scoped OS configuration. Supplemental or VPN DNS policies "
                   "may differ; unavailable fields are not inferred.");

// One store holds five services, each lacking or spoiling different keys, so that a single
// snapshot shows every fallback next to a fully described service.
TEST(NetworkSnapshot, BuildsOneEntryPerServiceWithEveryFallback) {
    KeyValueNetworkStore store;
    auto& v = store.values;
    // Names A as the primary service; this is what makes A's "default" true while B's stays false.
    v["State:/Network/Global/IPv4"] = dict({{"PrimaryService", "A"}});
    // A: both families, two addresses and one mask, prefixes shorter than addresses.
    v["State:/Network/Service/A/IPv4"] =
        dict({{"InterfaceName", "en0"},
              {"Addresses", QCborArray{"192.168.1.37", "192.168.1.38"}},
              {"SubnetMasks", QCborArray{"255.255.255.0"}},
              {"Router", "192.168.1.1"}});
    // Two addresses but one prefix length: the lists are paired by index, so fd00::5 gets 64 and
    // fe80::1 is left without one.
    v["State:/Network/Service/A/IPv6"] = dict({{"InterfaceName", "en0"},
                                               {"Addresses", QCborArray{"fd00::5", "fe80::1"}},
                                               {"PrefixLength", QCborArray{64}},
                                               {"Router", "fe80::1"}});
    v["State:/Network/Service/A/DNS"] =
        dict({{"ServerAddresses", QCborArray{"192.168.1.1", "9.9.9.9"}}});
    v["Setup:/Network/Service/A"] = dict({{"UserDefinedName", "Wi-Fi"}});
    v["Setup:/Network/Service/A/IPv4"] = dict({{"ConfigMethod", "DHCP"}});
    v["Setup:/Network/Service/A/IPv6"] = dict({{"ConfigMethod", "Automatic"}});
    v["Setup:/Network/Service/A/Interface"] = dict({{"Type", "IEEE80211"}});
    // Option 54 is the DHCP server identifier, four raw bytes in network order: c0 a8 01 01 is
    // 192.168.1.1.
    store.leases["A"] = DhcpLease{{{54, QByteArray("\xc0\xa8\x01\x01", 4)}}};
    // B: a foreign IPv6 interface name: its IPv6 addresses and router are not B's.
    v["State:/Network/Service/B/IPv4"] =
        dict({{"InterfaceName", "utun3"}, {"Addresses", QCborArray{"10.8.0.2"}}});
    v["State:/Network/Service/B/IPv6"] = dict(
        {{"InterfaceName", "en9"}, {"Addresses", QCborArray{"fd00::9"}}, {"Router", "fd00::1"}});
    // Neither method has a mode of its own here: BOOTP for IPv4 and DHCP for IPv6 both come out as
    // "unknown", although DHCP for IPv4 gives "dhcp".
    v["Setup:/Network/Service/B/IPv4"] = dict({{"ConfigMethod", "BOOTP"}});
    v["Setup:/Network/Service/B/IPv6"] = dict({{"ConfigMethod", "DHCP"}});
    // The length is passed explicitly because the bytes contain zeros, where a plain C string
    // would end. Six bytes are no IPv4 address, so the entry gets no "dhcpServer" at all.
    store.leases["B"] = DhcpLease{{{54, QByteArray("\x0a\x08\x00\x01\x00\x00", 6)}}};
    // C: no interface name anywhere; mistyped lists; a six-piece key; en5 without a type.
    v["State:/Network/Service/C/IPv6"] =
        dict({{"Addresses", "not a list"}, {"PrefixLength", QCborArray{"64"}}});
    // Split at the slashes this key has six pieces, one more than a real IPv4 key. Its interface
    // name must not be picked up, or C would be shown as "C (x)".
    v["State:/Network/Service/C/IPv4/Extra"] = dict({{"InterfaceName", "x"}});
    v["State:/Network/Service/D/IPv4"] =
        dict({{"InterfaceName", "en5"}, {"Addresses", QCborArray{"10.0.0.2", 7}}});
    v["Setup:/Network/Service/D/IPv4"] = dict({{"ConfigMethod", "Manual"}});
    v["Setup:/Network/Service/D/IPv6"] = dict({{"ConfigMethod", "Manual"}});
    v["State:/Network/Service/E/IPv4"] = QCborArray{"not", "a", "dictionary"};

    const QCborArray snapshot = buildNetworkSnapshot(store);
    // E has nothing but a malformed value and still gets an entry: the key's presence makes the
    // service, not what it holds.
    EXPECT_EQ(idsOf(snapshot), (QStringList{"A", "B", "C", "D", "E"}));

    const QCborMap a = entryOf(snapshot, "A");
    EXPECT_EQ(a.value("name").toString(), QStringLiteral("Wi-Fi (en0)"));
    EXPECT_EQ(a.value("kind").toString(), QStringLiteral("IEEE80211"));
    EXPECT_TRUE(a.value("up").toBool());
    EXPECT_TRUE(a.value("default").toBool());
    EXPECT_EQ(a.value("addresses").toArray(),
              (QCborArray{dict({{"ip", "192.168.1.37"}, {"mask", "255.255.255.0"}}),
                          dict({{"ip", "192.168.1.38"}, {"mask", ""}}),
                          dict({{"ip", "fd00::5"}, {"prefix", 64}}),
                          dict({{"ip", "fe80::1"}, {"prefix", -1}})}));
    EXPECT_EQ(a.value("gateways").toArray(), (QCborArray{"192.168.1.1", "fe80::1"}));
    EXPECT_EQ(a.value("dns").toArray(), (QCborArray{"192.168.1.1", "9.9.9.9"}));
    EXPECT_EQ(a.value("mode4").toString(), QStringLiteral("dhcp"));
    EXPECT_EQ(a.value("mode6").toString(), QStringLiteral("automatic"));
    EXPECT_EQ(a.value("note").toString(), kNote);
    EXPECT_EQ(a.value("dhcpServer").toString(), QStringLiteral("192.168.1.1"));

    const QCborMap b = entryOf(snapshot, "B");
    // Without a user-defined name the interface name fills both places. The kind also falls back
    // to the interface name, since B has no Interface key that states a type.
    EXPECT_EQ(b.value("name").toString(), QStringLiteral("utun3 (utun3)"));
    EXPECT_EQ(b.value("kind").toString(), QStringLiteral("Tunnel (VPN status unavailable)"));
    // B's IPv4 state names utun3 and its IPv6 state names en9, so fd00::9 is left out here, and
    // the router fd00::1 is left out of the gateways.
    EXPECT_EQ(b.value("addresses").toArray(),
              (QCborArray{dict({{"ip", "10.8.0.2"}, {"mask", ""}})}));
    EXPECT_TRUE(b.value("gateways").toArray().isEmpty());
    EXPECT_FALSE(b.value("default").toBool());
    EXPECT_EQ(b.value("mode4").toString(), QStringLiteral("unknown"));
    EXPECT_EQ(b.value("mode6").toString(), QStringLiteral("unknown"));
    EXPECT_FALSE(b.contains(QStringLiteral("dhcpServer"))) << "option 54 of 6 bytes";

    const QCborMap c = entryOf(snapshot, "C");
    // With neither a user-defined name nor an interface name, the service id stands in for both.
    EXPECT_EQ(c.value("name").toString(), QStringLiteral("C (C)"));
    EXPECT_EQ(c.value("kind").toString(), QStringLiteral("Type unavailable"));
    EXPECT_FALSE(c.value("up").toBool());
    EXPECT_TRUE(c.value("addresses").toArray().isEmpty());
    EXPECT_TRUE(c.value("dns").toArray().isEmpty());

    const QCborMap d = entryOf(snapshot, "D");
    // D has an interface name, en5, but unlike utun3 it does not tell the kind.
    EXPECT_EQ(d.value("kind").toString(), QStringLiteral("Type unavailable"));
    EXPECT_FALSE(d.value("up").toBool()) << "a list with a non-text address counts as absent";
    EXPECT_EQ(d.value("mode4").toString(), QStringLiteral("static"));
    EXPECT_EQ(d.value("mode6").toString(), QStringLiteral("static"));

    const QCborMap e = entryOf(snapshot, "E");
    EXPECT_EQ(e.value("name").toString(), QStringLiteral("E (E)"))
        << "a key that is no dictionary reads as empty";
}

// Seventy services with forty addresses each exceed both limits: 64 entries and 32 addresses per
// entry. No Global key is stored, so no entry may claim to be the default.
TEST(NetworkSnapshot, CapsServicesAndAddressesAndNeedsAPrimaryForDefault) {
    KeyValueNetworkStore store;
    QCborArray many;
    for (int i = 0; i < 40; ++i)
        many.append(QStringLiteral("10.0.%1.1").arg(i));
    // Filled from S69 down to S00, so that finding S00 first shows the order comes from the ids
    // and not from insertion. The zero padding makes text order equal number order; unpadded, S10
    // would sort before S2.
    for (int i = 69; i >= 0; --i)
        store.values[QStringLiteral("State:/Network/Service/S%1/IPv4")
                         .arg(i, 2, 10, QLatin1Char('0'))] = dict({{"Addresses", many}});
    const QCborArray snapshot = buildNetworkSnapshot(store);
    ASSERT_EQ(snapshot.size(), 64);
    EXPECT_EQ(idsOf(snapshot).first(), QStringLiteral("S00"));
    EXPECT_EQ(idsOf(snapshot).last(), QStringLiteral("S63"));
    for (const auto& entry : snapshot) {
        EXPECT_EQ(entry.toMap().value("addresses").toArray().size(), 32);
        EXPECT_FALSE(entry.toMap().value("default").toBool());
    }

    // The seventy services are still in the store, so an empty snapshot can come only from the
    // store being unavailable.
    store.available = false;
    EXPECT_TRUE(buildNetworkSnapshot(store).isEmpty()) << "a store that cannot be opened";
}

TEST(NetworkChannel, AnswersSnapshotWithAnyArgumentOnTheMainThread) {
    auto store = std::make_shared<KeyValueNetworkStore>();
    store->values["State:/Network/Service/en0/IPv4"] =
        dict({{"Addresses", QCborArray{"10.1.1.1"}}});
    BinaryMessenger messenger;
    MethodChannel channel(&messenger, QStringLiteral("network"));
    // The thread is seen where the handler answers: the messenger would move
    // an answer given on any thread to its own.
    const NetworkChannelHandler handler(store);
    // Atomic because the callback that writes it would run on a worker thread if the handler
    // answered there, which is the very case this test has to detect.
    std::atomic<QThread*> answeredOn = nullptr;
    channel.setMethodCallHandler(
        [&](const MethodCall& call, const MethodChannel::ResultCallback& answer) {
            // The answer callback is captured by copy: it arrives as a reference parameter, and
            // the result may come after this call has returned.
            handler(call, [&answeredOn, answer](MethodResult r) {
                answeredOn = QThread::currentThread();
                answer(std::move(r));
            });
        });
    for (const QCborValue& argument : {QCborValue(nullptr), QCborValue(QStringLiteral("x")),
                                       QCborValue(QCborMap{{QStringLiteral("k"), 1}})}) {
        // Both variables start empty in each round, so the answer to an earlier argument cannot
        // satisfy the wait or the thread check.
        std::optional<MethodResult> result;
        answeredOn = nullptr;
        channel.invokeMethod(QStringLiteral("snapshot"), argument,
                             [&](const MethodResult& r) { result = r; });
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->isSuccess());
        EXPECT_EQ(idsOf(result->value.toArray()), QStringList{"en0"});
        EXPECT_EQ(answeredOn.load(), QThread::currentThread());
    }
    // A method name other than "snapshot" must still be answered, with NotImplemented, or its
    // caller would wait without end.
    std::optional<MethodResult> other;
    channel.invokeMethod(QStringLiteral("refresh"), QCborValue(nullptr),
                         [&](const MethodResult& r) { other = r; });
    ASSERT_TRUE(test::waitUntil([&] { return other.has_value(); }));
    EXPECT_EQ(other->kind, MethodResult::Kind::NotImplemented);
}

// A store whose reading waits until the test lets it go.
class HeldStore final : public NetworkStore {
  public:
    // Set by the worker on entering open and polled by the test, which then knows that the
    // snapshot is under way. Both flags are atomic as two threads use them.
    std::atomic<bool> reading = false;
    std::atomic<bool> release = false;
    // Raises reading before it starts to wait, then polls release every millisecond. The calling
    // thread is blocked for as long as the test wants, and for good if release is never set.
    std::unique_ptr<NetworkStoreConnection> open(const QString& name) override {
        reading = true;
        while (!release)
            QThread::msleep(1);
        KeyValueNetworkStore store;
        store.values["State:/Network/Service/en0/IPv4"] =
            dict({{"Addresses", QCborArray{"10.1.1.1"}}});
        return store.open(name);
    }
};

// The handler is destroyed while the worker is still inside the store, so the finished snapshot
// has nobody left to answer.
TEST(NetworkChannel, ASnapshotFinishingAfterItsHandlerIsGoneIsDropped) {
    auto store = std::make_shared<HeldStore>();
    BinaryMessenger messenger;
    MethodChannel channel(&messenger, QStringLiteral("network"));
    channel.setMethodCallHandler(NetworkChannelHandler(store));
    bool answered = false;
    channel.invokeMethod(QStringLiteral("snapshot"), QCborValue(nullptr),
                         [&](const MethodResult&) { answered = true; });
    // Without this wait the handler could be gone before the worker had begun, and a snapshot that
    // finishes late would not be covered.
    ASSERT_TRUE(test::waitUntil([&] { return store->reading.load(); }));
    channel.setMethodCallHandler(nullptr); // the window closes
    store->release = true;
    // Blocks until the worker has ended, which needs release to be set first. After this no
    // further answer can be posted.
    snapshotPool().waitForDone();
    // Runs the event loop for a moment, so that an answer wrongly queued for this thread would be
    // delivered before the check below.
    QTest::qWait(50);
    EXPECT_FALSE(answered);
}

// An answer whose first copy off the main thread waits until the test lets
// it go: the worker is then between taking the answer's receiver and posting.
struct HeldAnswer {
    struct Gate {
        // Taken when the gate is created, so the gate must be made on the test's own thread; the
        // copy constructor compares against it.
        QThread* main = QThread::currentThread();
        std::atomic<bool> held = false;
        std::atomic<bool> release = false;
        bool answered = false;
    };
    // Shared because the answer is copied on its way through the handler, and every copy has to
    // see the same flags as the test.
    std::shared_ptr<Gate> gate;
    explicit HeldAnswer(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
    // The exchange lets one copy through to the wait: the first made off the main thread finds
    // held false and sets it, and later copies pass straight on. Declaring this constructor also
    // means there is no implicit move constructor, so moving an answer comes through here too.
    HeldAnswer(const HeldAnswer& other) : gate(other.gate) {
        if (QThread::currentThread() != gate->main && !gate->held.exchange(true))
            while (!gate->release)
                QThread::msleep(1);
    }
    void operator()(const MethodResult&) const { gate->answered = true; }
};

// Covers a narrower moment than the test before: the snapshot is already read and the worker is
// handing over the answer when the handler disappears.
TEST(NetworkChannel, AHandlerGoneWhileItsAnswerIsPostedIsNotAnswered) {
    auto store = std::make_shared<KeyValueNetworkStore>();
    auto gate = std::make_shared<HeldAnswer::Gate>();
    // Held in an optional so that the test can destroy the handler at a chosen moment with reset()
    // instead of at the end of the scope.
    std::optional<NetworkChannelHandler> handler(std::in_place, store);
    (*handler)(MethodCall{QStringLiteral("snapshot"), QCborValue(nullptr)}, HeldAnswer(gate));
    // Once held is true the worker is stopped inside the copy constructor, so the reset below
    // falls between its two steps on every run.
    ASSERT_TRUE(test::waitUntil([&] { return gate->held.load(); }));
    handler.reset(); // the window closes while the worker still holds the receiver
    gate->release = true;
    snapshotPool().waitForDone();
    QTest::qWait(50);
    EXPECT_FALSE(gate->answered);
}

// Snapshots on a one-core machine, where Qt's shared pool has one thread.
// tests/CMakeLists.txt runs these under taskset -c 0.
class OneCore : public ::testing::Test {
  protected:
    // With two or more threads, a snapshot stuck on the shared pool would still leave one free for
    // the file read, and the test would pass without proving anything.
    void SetUp() override {
        if (QThreadPool::globalInstance()->maxThreadCount() != 1)
            GTEST_SKIP() << "runs on one core (taskset -c 0)";
    }
    // GoogleTest runs this after a failed assertion or a skip as well, so the worker is let go in
    // every case. Release has to come first: waiting for the pool while the store still blocks
    // would hang.
    void TearDown() override {
        store->release = true;
        snapshotPool().waitForDone();
    }
    std::shared_ptr<HeldStore> store = std::make_shared<HeldStore>();
};

TEST_F(OneCore, ASweepReadsTheHostsFileWhileASnapshotIsStuck) {
    // A configuration store that does not answer, such as a stalled NetworkManager.
    const NetworkChannelHandler handler(store);
    handler(MethodCall{QStringLiteral("snapshot"), QCborValue(nullptr)},
            [](const MethodResult&) {});
    ASSERT_TRUE(test::waitUntil([&] { return store->reading.load(); }));

    QTemporaryDir folder;
    QFile hosts(folder.filePath(QStringLiteral("hosts")));
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
    // Written and closed before the read starts, so that the buffered line is on disk when the
    // file is opened by name.
    hosts.write("10.1.2.7 printer\n");
    hosts.close();
    // What a sweep awaits before its first probe.
    auto reading = readLocalNames(hosts.fileName());
    std::optional<LocalNames> names;
    // Takes the task and the target as parameters, not captures: a coroutine keeps its parameters
    // in its own frame but reaches captures through the closure. Both are references, so reading
    // and names must outlive it.
    auto watching = [](QCoro::Task<LocalNames>& task,
                       std::optional<LocalNames>& into) -> QCoro::Task<void> {
        into = co_await task;
    }(reading, names);
    // An EXPECT and not an ASSERT, so that after a timeout the test goes on to release the store
    // and lets the read finish while its locals still exist.
    EXPECT_TRUE(test::waitUntil([&] { return names.has_value(); }, 10000))
        << "the read waited for the snapshot";
    store->release = true; // a read that did wait ends now
    ASSERT_TRUE(test::waitUntil([&] { return names.has_value(); }));
    EXPECT_EQ(names->find(QStringLiteral("10.1.2.7")), QStringLiteral("printer"));
}

// The program's end with a snapshot whose store never answers: run as a
// child of the test below, it returns from main and so ends the application.
TEST(NetworkChannel, StuckSnapshotChild) {
    // The variable is set by the parent test alone. In an ordinary run of the whole suite this
    // test would otherwise leave a worker stuck for the rest of the process.
    if (qEnvironmentVariable("VX_TEST_STUCK_SNAPSHOT_CHILD") != QStringLiteral("1"))
        GTEST_SKIP() << "the child process of ExitDoesNotWaitForAStuckSnapshot";
    auto store = std::make_shared<HeldStore>(); // never released: a store that hangs for good
    const NetworkChannelHandler handler(store);
    handler(MethodCall{QStringLiteral("snapshot"), QCborValue(nullptr)},
            [](const MethodResult&) {});
    // Makes sure the worker is really inside the store before the test returns; otherwise the
    // child could exit without ever having had a stuck snapshot.
    ASSERT_TRUE(test::waitUntil([&] { return store->reading.load(); }));
}

TEST(NetworkChannel, ExitDoesNotWaitForAStuckSnapshot) {
    QProcess child;
    // Starts from the parent's own environment, so the child keeps settings such as library paths,
    // and adds the variable that turns the child test on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VX_TEST_STUCK_SNAPSHOT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs this same test program again with one test selected. The filter has to follow any
    // renaming of the child test, since by default a filter that matches nothing still exits with
    // 0.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=NetworkChannel.StuckSnapshotChild")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The store in the child never lets go, so an exit that waited for it would never come; one
    // minute is the limit that tells the two apart.
    const bool ended = child.waitForFinished(60000);
    if (!ended) {
        // Ends the hung child and waits for it, so that it does not live on after the test has
        // failed.
        child.kill();
        child.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "the program's exit waited for the stuck snapshot";
    // A normal exit with code 0 also means that the child's own assertion held, so its snapshot
    // was stuck when it ended.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

using namespace linux_sources;

TEST(LinuxSources, RoutesTakeTheDefaultsOnly) {
    const QString route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "wlan0\t00000000\t01FEA8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
        "down0\t00000000\t01020304\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"
        "bad\tZZZZZZZZ\t00000000\t0003\t0\t0\t1\t00000000\n"
        "short\t00000000\n";
    // Two rows remain of six. The third has a destination other than zero, down0 lacks the lowest
    // flag bit, which marks a route as up, "bad" has a destination that is not hexadecimal, and
    // "short" has too few columns.
    const auto routes = parseIpv4DefaultRoutes(route);
    ASSERT_EQ(routes.size(), 2u);
    // The kernel prints IPv4 addresses as little-endian hexadecimal, so the bytes are read from
    // the end: 0101A8C0 gives C0 A8 01 01, which is 192.168.1.1.
    EXPECT_EQ(routes[0].gateway, QStringLiteral("192.168.1.1"));
    const auto best = preferredRoute(routes);
    ASSERT_TRUE(best.has_value());
    // The lowest metric wins, not the first row: wlan0 with 100 goes before eth0 with 600.
    EXPECT_EQ(best->interfaceName, QStringLiteral("wlan0"));
    EXPECT_EQ(best->gateway, QStringLiteral("192.168.254.1"));
    EXPECT_FALSE(preferredRoute({}).has_value());

    const QString route6 =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n"
        "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n"
        "garbage line\n";
    // One row remains: the fd00 row has a prefix length of 0x40 and so is no default route, the lo
    // row does not have the up bit in its flags, and the last line does not parse.
    const auto routes6 = parseIpv6DefaultRoutes(route6);
    ASSERT_EQ(routes6.size(), 1u);
    EXPECT_EQ(routes6[0].interfaceName, QStringLiteral("eth0"));
    EXPECT_EQ(routes6[0].gateway, QStringLiteral("fe80::1"));
    // The metric column is hexadecimal here, so 00000400 is 1024, whereas the IPv4 table writes
    // its metrics in decimal.
    EXPECT_EQ(routes6[0].metric, 0x400u);
}

// Each row as glibc's res_ninit reads the same line: the address is the
// field up to the next blank, tab or line end, and it must be an address
// whole; a ';' or '#' glued to it makes the line no server at all.
TEST(LinuxSources, NameserverLinesAreTakenOrIgnoredAsTheCResolverDoes) {
    const struct {
        const char* line;
        QStringList servers;
    } rows[] = {
        {"nameserver 1.1.1.1#office", {}},
        {"nameserver 1.1.1.1;x", {}},
        {"nameserver 1;", {}},
        {"nameserver 1.1.1.1;", {}},
        {"nameserver fe80::1#x", {}},
        {"nameserver ::1;x", {}},
        {"nameserver 1.1.1.1 #office", {"1.1.1.1"}},
        {"nameserver 1.1.1.1\t;x", {"1.1.1.1"}},
        {"nameserver 1.1.1.1 extra words", {"1.1.1.1"}},
        {"nameserver 2001:db8::1 # office", {"2001:db8::1"}},
        {"nameserver 1", {"0.0.0.1"}},
        {"nameserver 0x7f.2", {"127.0.0.2"}},
        {"nameserver 010.1", {"8.0.0.1"}},
        {"nameserver 1.1.1.1.", {}},
        {"nameserver 1.1.1.1\r", {}},
        {"nameserver 1.1.1.1\v", {}},
        {"nameserver fe80::2%lo x", {"fe80::2%lo"}},
        {"nameserver fe80::2%", {"fe80::2"}},
        {"nameserver fe80::3%a/b", {"fe80::3"}},
        {"#nameserver 1.1.1.1", {}},
        {" nameserver 1.1.1.1", {}},
    };
    for (const auto& row : rows) {
        // A good line follows each row, so a refused line must be skipped without ending the read,
        // and an accepted one must come first.
        const QString text = QString::fromUtf8(row.line) + QStringLiteral("\nnameserver 9.9.9.9\n");
        EXPECT_EQ(parseResolvConf(text), row.servers + QStringList{"9.9.9.9"}) << row.line;
    }
    // It asks the first three servers it can read and never a fourth; a line
    // it cannot read takes no place among the three.
    EXPECT_EQ(parseResolvConf(QStringLiteral("nameserver 1;\nnameserver 1.1.1.1\nnameserver "
                                             "2.2.2.2\nnameserver 3.3.3.3\nnameserver 4.4.4.4\n")),
              QStringList({"1.1.1.1", "2.2.2.2", "3.3.3.3"}));
}

TEST(LinuxSources, ResolverLeasesAndConfigurationAreReadStrictly) {
    // As the C resolver reads them: the keyword at the start of the line, any
    // inet_aton form written back canonically, an IPv6 zone only when named.
    const std::pair<const char*, QStringList> resolvers[] = {
        {"# comment\nnameserver 192.168.1.1\nnameserver  2001:db8::53 # v6\nsearch lan\noptions "
         "edns0\n",
         {"192.168.1.1", "2001:db8::53"}},
        {"nameserver 10.1\nnameserver 0x0a.0.0.2\n", {"10.0.0.1", "10.0.0.2"}},
        {"nameserver fe80::1%eth0\nnameserver fe80::2%\nnameserver fe80::3%a/b\n",
         {"fe80::1%eth0", "fe80::2", "fe80::3"}},
        {"nameserver 190.1.+1\nnameserver 300.1.1.1\nnameserver not-an-address\nnameserver\n", {}},
        {" nameserver 9.9.9.9\nnameservers 9.9.9.8\n;nameserver 9.9.9.7\n", {}},
        {"nameserver 9.9.9.9;x\nnameserver\t9.9.9.8\n", {"9.9.9.8"}},
    };
    for (const auto& [text, servers] : resolvers)
        EXPECT_EQ(parseResolvConf(QString::fromUtf8(text)), servers) << text;
    // Built from QString pieces because a C string would end at the zero character. The zero
    // belongs to the field, so the address is not whole and the line gives no server.
    EXPECT_EQ(
        parseResolvConf(QStringLiteral("nameserver 1.2.3.4") + QChar(0) + QStringLiteral("\n")),
        QStringList());
    QString many;
    for (int i = 0; i < 40; ++i)
        many += QStringLiteral("nameserver 10.0.0.%1\n").arg(i);
    EXPECT_EQ(parseResolvConf(many), QStringList({"10.0.0.0", "10.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(parseResolvConf(QString(qsizetype{2} * 1024 * 1024, QLatin1Char('x'))).isEmpty());

    // A lease value is the whole value.
    const std::pair<QString, std::optional<QByteArray>> networkd[] = {
        {"ADDRESS=192.168.1.37\nSERVER_ADDRESS=192.168.1.1\n", QByteArray("\xc0\xa8\x01\x01", 4)},
        {QStringLiteral("SERVER_ADDRESS=192.168.1.1") + QChar(0) + QStringLiteral("\n"),
         std::nullopt},
        {"SERVER_ADDRESS=192.168.1.1x\n", std::nullopt},
        {"SERVER_ADDRESS=192.168.1.1 \n", std::nullopt},
        {"SERVER_ADDRESS=192.168.1.999\n", std::nullopt},
        {"SERVER_ADDRESS=192.168.01.1\n", std::nullopt},
        {"ADDRESS=1.2.3.4\n", std::nullopt},
    };
    for (const auto& [text, server] : networkd) {
        const auto lease = parseNetworkdLease(text);
        EXPECT_EQ(lease ? lease->server : std::nullopt, server) << text.toStdString();
    }
    // A lease without a server address is still a lease; the dereference relies on that.
    EXPECT_EQ(parseNetworkdLease("ADDRESS=192.168.1.37\n")->address,
              QStringLiteral("192.168.1.37"));

    // Blocks may span lines or sit on one line. The third holds two bad values and stays in the
    // list with those fields unset, while the last has no closing brace and is dropped, which
    // leaves three.
    const auto leases =
        parseDhclientLeases("lease {\n  interface \"eth0\";\n  fixed-address 10.0.0.5;\n  option "
                            "dhcp-server-identifier 10.0.0.1;\n"
                            "  expire 4 2026/12/17 10:00:00;\n}\n"
                            "lease { interface \"wlan0\"; fixed-address 10.9.9.5; option "
                            "dhcp-server-identifier 10.9.9.9; expire never; }\n"
                            "lease { interface \"eth0\"; fixed-address 10.0.0.256; option "
                            "dhcp-server-identifier 10.0.0.2x; expire epoch 1700000000; }\n"
                            "lease { interface \"eth0\"; unterminated");
    ASSERT_EQ(leases.size(), 3u);
    EXPECT_EQ(leases[0].interfaceName, QStringLiteral("eth0"));
    EXPECT_EQ(leases[0].address, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(leases[0].server, QByteArray("\x0a\x00\x00\x01", 4));
    // The 4 before the date is the weekday, Thursday with Sunday counted as 0, and the time is in
    // UTC.
    EXPECT_EQ(leases[0].expiry, QDateTime(QDate(2026, 12, 17), QTime(10, 0), Qt::UTC));
    EXPECT_TRUE(leases[1].neverExpires);
    EXPECT_TRUE(leases[2].address.isEmpty());
    EXPECT_FALSE(leases[2].server.has_value());
    EXPECT_EQ(leases[2].expiry, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    // Hostile files of the size cap: read in one pass (a quadratic reading would hang here).
    for (const QString& hostile :
         {QString("lease { ").repeated(1 << 17), QString(1 << 20, QLatin1Char('{')) + "}",
          QString("lease {}").repeated(1 << 17)})
        for (const DhcpLeaseRecord& lease : parseDhclientLeases(hostile))
            ASSERT_TRUE(lease.address.isEmpty() && !lease.server);

    // The two eth0 stanzas are merged into one record, one method per address family. A trailing
    // comment is cut off, and the "broken" stanza, which names no method, leaves no record.
    const auto methods =
        parseInterfacesFile("auto eth0\niface eth0 inet static\n  address 10.0.0.5/24\n"
                            "iface eth0 inet6 auto\niface wlan0 inet dhcp # laptop\n"
                            "iface broken inet\n#iface eth9 inet static\n");
    EXPECT_EQ(methods.value("eth0").inet, QStringLiteral("static"));
    EXPECT_EQ(methods.value("eth0").inet6, QStringLiteral("auto"));
    EXPECT_EQ(methods.value("wlan0").inet, QStringLiteral("dhcp"));
    EXPECT_FALSE(methods.contains("broken"));
    EXPECT_FALSE(methods.contains("eth9"));

    // Type 1 alone means Ethernet, but a set flag takes precedence and turns the same type into
    // IEEE80211 or Bridge. Type 776 is a tunnel without any flag, and types with no known kind
    // give nullopt, not a guess.
    const std::pair<SysfsFacts, std::optional<QString>> kinds[] = {
        {{1, false, false, false}, QStringLiteral("Ethernet")},
        {{1, true, false, false}, QStringLiteral("IEEE80211")},
        {{1, false, true, false}, QStringLiteral("Bridge")},
        {{65534, false, false, true}, QStringLiteral("Tunnel")},
        {{776, false, false, false}, QStringLiteral("Tunnel")},
        {{32, false, false, false}, std::nullopt},
        {{-1, false, false, false}, std::nullopt},
    };
    for (const auto& [facts, kind] : kinds)
        EXPECT_EQ(kindFromSysfs(facts), kind) << facts.type;
}

} // namespace
