#include "sweep/scan_target.h"

#include "core/app_environment.h"
#include "fake_network_host.h"
#include "qt_printers.h"
#include "sweep/sweep_state.h"
#include "test_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QQmlEngine>
#include <gtest/gtest.h>

using namespace vx;

namespace {

InterfaceDetails iface(const QString& id, QString kind, bool up, bool isDefault,
                       std::vector<LocalAddress> addresses) {
    InterfaceDetails i;
    i.id = id;
    i.name = id;
    i.kind = std::move(kind);
    i.up = up;
    i.isDefault = isDefault;
    i.addresses = std::move(addresses);
    return i;
}

const std::vector<LocalAddress> kHome = {{"192.168.1.37", 24}};
const std::vector<LocalAddress> kOffice = {{"10.20.0.8", 24}};

TEST(PrivateIPv4, OnlyThePrivateRanges) {
    const struct {
        const char* ip;
        bool isPrivate;
    } cases[] = {
        {"10.0.0.1", true},    {"10.255.255.255", true},
        {"172.16.0.1", true},  {"172.31.255.1", true},
        {"172.15.0.1", false}, {"172.32.0.1", false},
        {"192.168.0.1", true}, {"192.169.0.1", false},
        {"127.0.0.1", false},  {"169.254.1.1", false},
        {"100.64.0.1", false}, {"8.8.8.8", false},
        {"10.0.0", false},     {"10.0.0.1.2", false},
        {"10.0.0.256", false}, {"10.0.0.-1", false},
        {"10.0.0.x", false},   {"fe80::1", false},
        {"", false},           {"10.0.0.1%en0", false},
        {"10.0.0.1\n", false}, {"10\n.0.0.1", false},
        {"10.0.0.1\r", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(privateIPv4(QString::fromLatin1(c.ip)), c.isPrivate) << c.ip;
}

// Without a pick, a single default interface that is up decides, and it must be physical, so a VPN
// as default gives nothing even beside a working Wi-Fi. With no default up, exactly one physical
// interface must be up. A pick replaces both rules and also admits a bridge, but not a tunnel, a
// cellular link or an interface that is down or absent. The chosen interface must then hold
// private IPv4 addresses of exactly one subnet.
TEST(DetectedSubnet, PicksOnlyAnUnambiguousPrivateSubnet) {
    // Is up in every case, so only the default flag and the addresses can change what a case built
    // from it yields.
    const auto wifi = [](bool isDefault, std::vector<LocalAddress> a = kHome) {
        return iface("en0", "Wi-Fi", true, isDefault, std::move(a));
    };
    const struct {
        const char* what;
        NetworkSnapshot snapshot;
        // Id of the picked interface; nullopt leaves the choice to the default and physical rules.
        std::optional<QString> selected;
        // nullopt means that nothing may be detected, which is also the answer when more than one
        // subnet would fit.
        std::optional<QString> expected;
    } cases[] = {
        {"Wi-Fi up and default", {wifi(true)}, std::nullopt, "192.168.1.0/24"},
        {"VPN is the default",
         {wifi(false), iface("utun3", "Tunnel (VPN status unavailable)", true, true, kOffice)},
         std::nullopt,
         std::nullopt},
        {"a down default does not count",
         {wifi(false), iface("utun3", "Tunnel", false, true, kOffice)},
         std::nullopt,
         "192.168.1.0/24"},
        {"two defaults",
         {wifi(true), iface("en1", "Ethernet", true, true, kOffice)},
         std::nullopt,
         std::nullopt},
        {"no default, two physical",
         {wifi(false), iface("en1", "Ethernet", true, false, kOffice)},
         std::nullopt,
         std::nullopt},
        {"no default, only Ethernet up",
         {iface("en0", "Wi-Fi", false, false, kHome),
          iface("en1", "Ethernet", true, false, kOffice)},
         std::nullopt,
         "10.20.0.0/24"},
        {"no default, a bridge beside one physical",
         {iface("br0", "Bridge", true, false, kHome),
          iface("en1", "ETHERNET", true, false, kOffice)},
         std::nullopt,
         "10.20.0.0/24"},
        {"kind spelled wi-fi",
         {iface("en0", "wi-fi", true, true, kHome)},
         std::nullopt,
         "192.168.1.0/24"},
        {"kind IEEE80211",
         {iface("wlan0", "IEEE80211", true, true, kHome)},
         std::nullopt,
         "192.168.1.0/24"},
        {"kind with a trailing line feed is not physical",
         {iface("en0", "Ethernet\n", true, true, kHome)},
         std::nullopt,
         std::nullopt},
        {"kind Ethernet adapter is not physical",
         {iface("en0", "Ethernet adapter", true, true, kHome)},
         std::nullopt,
         std::nullopt},
        {"two subnets",
         {wifi(true, {{"10.0.0.5", 24}, {"10.0.1.5", 24}})},
         std::nullopt,
         std::nullopt},
        {"two addresses, one subnet",
         {wifi(true, {{"10.0.0.5", 24}, {"10.0.0.6", 24}})},
         std::nullopt,
         "10.0.0.0/24"},
        {"public only", {wifi(true, {{"203.0.113.5", 24}})}, std::nullopt, std::nullopt},
        {"link-local only", {wifi(true, {{"169.254.7.1", 16}})}, std::nullopt, std::nullopt},
        {"shared address space only",
         {wifi(true, {{"100.64.3.1", 10}})},
         std::nullopt,
         std::nullopt},
        {"IPv6 only",
         {wifi(true, {{"fe80::1%en0", 64}, {"fd00::5", 64}})},
         std::nullopt,
         std::nullopt},
        {"no prefix", {wifi(true, {{"192.168.1.37", std::nullopt}})}, std::nullopt, std::nullopt},
        {"private beside public and IPv6",
         {wifi(true, {{"fe80::1%en0", 64}, {"203.0.113.5", 24}, {"192.168.1.37", 24}})},
         std::nullopt,
         "192.168.1.0/24"},
        {"a /16", {wifi(true, {{"172.16.9.9", 16}})}, std::nullopt, "172.16.0.0/16"},
        {"picked bridge up",
         {wifi(true), iface("bridge0", "Bridge", true, false, {{"172.20.5.9", 24}})},
         "bridge0",
         "172.20.5.0/24"},
        {"picked bridge down",
         {wifi(true), iface("bridge0", "Bridge", false, false, {{"172.20.5.9", 24}})},
         "bridge0",
         std::nullopt},
        {"picked VPN",
         {wifi(true), iface("utun3", "Tunnel", true, false, kOffice)},
         "utun3",
         std::nullopt},
        {"picked cellular",
         {wifi(true), iface("pdp0", "Cellular", true, false, kOffice)},
         "pdp0",
         std::nullopt},
        {"picked id missing", {wifi(true)}, "en9", std::nullopt},
        {"empty snapshot", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectedSubnet(c.snapshot, c.selected), c.expected) << c.what;
}

// One target goes through the whole cycle, so each step starts from the state the step before it
// left: following, edited, following again, edited to empty, following.
TEST(ScanTarget, FollowsTheDetectionUntilEdited) {
    ScanTarget target;
    target.observe(QStringLiteral("192.168.1.0/24"));
    EXPECT_EQ(target.text(), QStringLiteral("192.168.1.0/24"));
    target.observe(std::nullopt);
    EXPECT_EQ(target.text(), QString()) << "following: nothing detected empties the field";

    // From here the field and the detection part: observe() still records what it is given, but
    // the text stays as edited until useDetected().
    target.edit(QStringLiteral("10.9.8.0/24"));
    target.observe(QStringLiteral("192.168.1.0/24"));
    EXPECT_EQ(target.text(), QStringLiteral("10.9.8.0/24"));
    EXPECT_EQ(target.detected(), QStringLiteral("192.168.1.0/24"));
    EXPECT_TRUE(target.edited());

    // Takes the detection recorded during the edit, without a new observe(), and ends the edited
    // state, so later detections fill the field again.
    target.useDetected();
    EXPECT_EQ(target.text(), QStringLiteral("192.168.1.0/24"));
    EXPECT_FALSE(target.edited());

    target.edit(QString());
    target.observe(QStringLiteral("10.0.0.0/16"));
    EXPECT_EQ(target.text(), QString()) << "emptying the field is an edit too";
    EXPECT_TRUE(target.tooLarge());
    target.useDetected();
    EXPECT_EQ(target.text(), QStringLiteral("10.0.0.0/16"))
        << "a too large detection still fills a following field";
}

// The limit lies between /21 and /22: a /22 has 1022 host addresses and is still accepted, a /21
// has 2046 and is not. No detection counts as not too large.
TEST(TooLarge, LooksOnlyAtTheDetectedPrefix) {
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QStringLiteral("10.0.0.0/16"), true},
        {QStringLiteral("172.16.0.0/21"), true},
        {QStringLiteral("10.0.0.0/22"), false},
        {QStringLiteral("192.168.1.0/24"), false},
        {std::nullopt, false},
    };
    for (const auto& [detected, expected] : cases)
        EXPECT_EQ(isTooLarge(detected), expected) << detected.value_or("none").toStdString();
}

// The subnet target against a network channel whose answers the test releases.
class TargetLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        environment = new AppEnvironment(&engine, &messenger, nullptr);
        // The link works both ways: the sweep reports a refused text to the target, and the target
        // learns from the sweep whether its subnet is being swept.
        sweep.setTarget(&subnetTarget);
        subnetTarget.attach(environment); // the first load is held by the host
        // Makes sure that the load started by attach() is the one at index 0, so each test can
        // answer it by that number before it starts others.
        ASSERT_TRUE(test::waitUntil([&] { return host.held.size() == 1; }));
    }

    static MethodResult snapshot(const QString& address) {
        return MethodResult::success(QCborArray{QCborMap{
            {QStringLiteral("id"), QStringLiteral("en0")},
            {QStringLiteral("kind"), QStringLiteral("Ethernet")},
            {QStringLiteral("up"), true},
            {QStringLiteral("default"), true},
            {QStringLiteral("addresses"), QCborArray{QCborMap{{QStringLiteral("ip"), address},
                                                              {QStringLiteral("prefix"), 24}}}}}});
    }

    // Members are destroyed in reverse order, so the sweep goes before the target whose address it
    // was given, and the host before its messenger. Keep that order when adding a member.
    QQmlEngine engine;
    BinaryMessenger messenger;
    AppEnvironment* environment = nullptr;
    test::FakeNetworkHost host{&messenger};
    SubnetTargetState subnetTarget;
    SweepState sweep; // refuses the field's text through the target
};

// Answers two overlapping loads in the wrong order. The second one fills the field, and the first,
// answered last, must be dropped although its answer is valid.
TEST_F(TargetLoading, OnlyTheLatestStartedLoadApplies) {
    auto later = subnetTarget.loadTarget();
    ASSERT_TRUE(test::waitUntil([&] { return host.held.size() == 2; }));
    host.answer(1, snapshot(QStringLiteral("10.2.2.2")));
    test::await(later);
    EXPECT_EQ(subnetTarget.subnetText(), QStringLiteral("10.2.2.0/24"));
    host.answer(0, snapshot(QStringLiteral("10.1.1.1")));
    // Nothing signals that an answer was ignored, so the event loop gets 50 ms in which a wrongly
    // applied answer would show.
    QTest::qWait(50);
    EXPECT_EQ(subnetTarget.subnetText(), QStringLiteral("10.2.2.0/24"))
        << "the overtaken load changed the field";
    // Counts loads as they start, not as they apply: the one from attach() and the one from this
    // test.
    EXPECT_EQ(subnetTarget.loadSequence(), 2);
}

// The picked interface must outlive every kind of bad load. The test picks br0, lets it vanish,
// brings it back and then fails a load, and the field follows each step while the picked id stays.
TEST_F(TargetLoading, AFailedLoadDetectsNothingAndKeepsThePickedInterface) {
    host.answer(0, snapshot(QStringLiteral("10.1.1.1")));
    ASSERT_TRUE(test::waitUntil(
        [&] { return subnetTarget.subnetText() == QStringLiteral("10.1.1.0/24"); }));

    // The panel reports a pick of a bridge beside the default interface.
    QCborArray withBridge = snapshot(QStringLiteral("10.1.1.1")).value.toArray();
    withBridge.append(
        QCborMap{{QStringLiteral("id"), QStringLiteral("br0")},
                 {QStringLiteral("kind"), QStringLiteral("Bridge")},
                 {QStringLiteral("up"), true},
                 {QStringLiteral("addresses"),
                  QCborArray{QCborMap{{QStringLiteral("ip"), QStringLiteral("172.20.5.9")},
                                      {QStringLiteral("prefix"), 24}}}}});
    // Comes in beside the host's channel and carries both the snapshot and the pick. It takes
    // effect before the call returns, so the checks below need no wait.
    subnetTarget.receiveNetwork(
        NetworkReport{parseNetworkSnapshot(withBridge), QStringLiteral("br0")});
    EXPECT_EQ(subnetTarget.subnetText(), QStringLiteral("172.20.5.0/24"));
    EXPECT_EQ(subnetTarget.interfaceId(), QStringLiteral("br0"));

    // With a reply set, the host answers loads without a call to answer(), so they can simply be
    // awaited.
    host.reply = snapshot(QStringLiteral("10.1.1.1")); // br0 has gone
    test::await(subnetTarget.loadTarget());
    EXPECT_EQ(subnetTarget.subnetText(), QString())
        << "the picked interface is gone: nothing detected";
    EXPECT_EQ(subnetTarget.interfaceId(), QStringLiteral("br0"));

    host.reply = MethodResult::success(withBridge); // back again: the pick still applies
    test::await(subnetTarget.loadTarget());
    // Asserted rather than expected, because the failed load below proves nothing unless the field
    // and the line were filled before it.
    ASSERT_EQ(subnetTarget.subnetText(), QStringLiteral("172.20.5.0/24"));
    ASSERT_EQ(subnetTarget.detectedLine(), QStringLiteral("Detected subnet: 172.20.5.0/24"));

    host.reply = MethodResult::error(QStringLiteral("invalid"), QStringLiteral("no"));
    test::await(subnetTarget.loadTarget());
    EXPECT_EQ(subnetTarget.subnetText(), QString())
        << "a failed load must not leave the last detection";
    EXPECT_EQ(subnetTarget.detectedLine(),
              QStringLiteral("No unambiguous private LAN subnet detected. Select an interface "
                             "in Your network, or enter an authorized target."));
    EXPECT_EQ(subnetTarget.interfaceId(), QStringLiteral("br0"))
        << "a failed load forgot the picked interface";
}

// Shows first that a load leaves an edited field alone and moves only the detected line, then that
// useCurrentSubnet() gives up the edit together with the error that belonged to it.
TEST_F(TargetLoading, UseCurrentSubnetTakesTheDetectionOverAnEdit) {
    host.answer(0, snapshot(QStringLiteral("192.168.1.37")));
    ASSERT_TRUE(test::waitUntil(
        [&] { return subnetTarget.subnetText() == QStringLiteral("192.168.1.0/24"); }));
    subnetTarget.edit(QStringLiteral("10.9.8.0/24"));
    host.reply = snapshot(QStringLiteral("192.168.7.1"));
    test::await(subnetTarget.loadTarget());
    EXPECT_EQ(subnetTarget.subnetText(), QStringLiteral("10.9.8.0/24"));
    EXPECT_EQ(subnetTarget.detectedLine(), QStringLiteral("Detected subnet: 192.168.7.0/24"));

    // The error has to exist before it can be seen to go, so a text that is no subnet is put in
    // and the sweep is asked to start with it.
    subnetTarget.edit(QStringLiteral("not a subnet"));
    sweep.start();
    ASSERT_TRUE(test::waitUntil([&] { return !subnetTarget.subnetError().isEmpty(); }));

    subnetTarget.useCurrentSubnet();
    ASSERT_TRUE(test::waitUntil(
        [&] { return subnetTarget.subnetText() == QStringLiteral("192.168.7.0/24"); }));
    EXPECT_FALSE(subnetTarget.target().edited());
    EXPECT_EQ(subnetTarget.subnetError(), QString()) << "the error of the replaced text stayed";
}

// While the field's subnet is swept, a new detection moves the detected line
// but not the field, and Use current subnet waits for the sweep's end. Fails
// when the target follows the detection regardless of the sweep.
TEST_F(TargetLoading, TheFieldKeepsItsSubnetWhileItIsSwept) {
    host.answer(0, snapshot(QStringLiteral("192.168.1.37")));
    ASSERT_TRUE(test::waitUntil(
        [&] { return subnetTarget.subnetText() == QStringLiteral("192.168.1.0/24"); }));
    // The sweep is opened and closed by hand with beginSweep() and finishSweep(), so it counts as
    // running for exactly as long as the test needs.
    sweep.beginSweep(Subnet::parse(subnetTarget.subnetText()), std::make_shared<Cancellation>());
    ASSERT_TRUE(subnetTarget.sweeping());

    host.reply = snapshot(QStringLiteral("10.4.4.4"));
    test::await(subnetTarget.loadTarget());
    EXPECT_EQ(subnetTarget.detectedLine(), QStringLiteral("Detected subnet: 10.4.4.0/24"));
    EXPECT_EQ(subnetTarget.subnetText(), QStringLiteral("192.168.1.0/24"))
        << "the field moved under a running sweep";
    subnetTarget.useCurrentSubnet();
    QTest::qWait(50);
    EXPECT_EQ(subnetTarget.subnetText(), QStringLiteral("192.168.1.0/24"))
        << "Use current subnet replaced a swept field";

    // The same call that had no effect during the sweep now works and takes the subnet detected in
    // the meantime.
    sweep.finishSweep();
    EXPECT_FALSE(subnetTarget.sweeping());
    subnetTarget.useCurrentSubnet();
    EXPECT_TRUE(test::waitUntil(
        [&] { return subnetTarget.subnetText() == QStringLiteral("10.4.4.0/24"); }));
}

} // namespace
