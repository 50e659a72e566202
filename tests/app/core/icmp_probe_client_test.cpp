/*
 * Checks how a probe turns what a host answers over a message channel into a ScanRow. A
 * FakeIcmpHost, or a raw handler where the bytes themselves matter, sits on the same messenger and
 * channel as the client; the test then reads the row and the calls the fake recorded. Statuses,
 * refusals and error replies from the host become rows, whereas a bad target, an answer that is
 * not a map and one that does not decode are thrown. Cancelling and the deadline each have to send
 * the host one "cancel" with the id of the request.
 */
#include "core/icmp_probe_client.h"
#include "core/probe_status.h"
#include "core/subnet.h"
#include "fake_icmp_host.h"
#include "test_support.h"

#include <QCoroTask>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vx;
using test::FakeIcmpHost;

namespace {

// Client and host meet only if both use this name on the same messenger.
const QString kChannel = QStringLiteral("test/icmp");

class IcmpProbeClientTest : public ::testing::Test {
  protected:
    IcmpProbeClientTest() { names.insert(QStringLiteral("10.0.0.5"), QStringLiteral("printer")); }

    // Runs one probe to its end on a client of its own. A test that has to act while the probe is
    // outstanding cannot use this and starts the task itself. The default token is a new one for
    // each call, so no cancel carries over.
    ScanRow run(const QString& ip,
                std::shared_ptr<Cancellation> token = std::make_shared<Cancellation>()) {
        const IcmpProbeClient probe(MethodChannel(&messenger, kChannel), names);
        return test::await(probe.run(ip, std::move(token)));
    }

    // Clients and fake hosts hold its address. As a fixture member it outlives the locals of a
    // test body.
    BinaryMessenger messenger;
    LocalNames names;
};

// A time is kept only beside "ICMP reply", and only as a number from 0 to 4000 inclusive: 4000
// stays, 4000.5 is dropped. A bad time costs just the time, not the status, while a status that is
// missing, not a text or not an exact match turns the row into "Probe error".
TEST_F(IcmpProbeClientTest, TurnsEachHostAnswerIntoItsRow) {
    FakeIcmpHost host(&messenger, kChannel);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        MethodResult answer;
        const char* status;
        std::optional<double> rtt;
    };
    const Case cases[] = {
        {"reply with integer time", FakeIcmpHost::reply("ICMP reply", 12), "ICMP reply", 12.0},
        {"time 0", FakeIcmpHost::reply("ICMP reply", 0.0), "ICMP reply", 0.0},
        {"time 4000", FakeIcmpHost::reply("ICMP reply", 4000), "ICMP reply", 4000.0},
        {"time 4000.5", FakeIcmpHost::reply("ICMP reply", 4000.5), "ICMP reply", std::nullopt},
        {"negative time", FakeIcmpHost::reply("ICMP reply", -1), "ICMP reply", std::nullopt},
        {"infinite time", FakeIcmpHost::reply("ICMP reply", inf), "ICMP reply", std::nullopt},
        {"NaN time", FakeIcmpHost::reply("ICMP reply", std::nan("")), "ICMP reply", std::nullopt},
        {"time as text", FakeIcmpHost::reply("ICMP reply", QStringLiteral("12")), "ICMP reply",
         std::nullopt},
        {"no time",
         MethodResult::success(QCborMap{{QStringLiteral("status"), QStringLiteral("ICMP reply")}}),
         "ICMP reply", std::nullopt},
        {"time with another status", FakeIcmpHost::reply("No ICMP response", 3), "No ICMP response",
         std::nullopt},
        {"letter case differs", FakeIcmpHost::reply("icmp reply", 3), "Probe error", std::nullopt},
        {"client-only status from the host", FakeIcmpHost::reply("Probe deadline exceeded"),
         "Probe error", std::nullopt},
        {"status not a text", MethodResult::success(QCborMap{{QStringLiteral("status"), 1}}),
         "Probe error", std::nullopt},
        {"no status", MethodResult::success(QCborMap{}), "Probe error", std::nullopt},
        {"no value at all", MethodResult::success(QCborValue(nullptr)), "Probe error",
         std::nullopt},
    };
    QStringList accepted = wireStatusTexts();
    // The fourteen statuses less the client's own deadline, which a host may not report. A new
    // status a host can send changes this number.
    ASSERT_EQ(accepted.size(), 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.script = [&](const QString&) { return c.answer; };
        const ScanRow row = run(QStringLiteral("10.0.0.5"));
        EXPECT_EQ(statusText(row.status()), QString::fromLatin1(c.status));
        // Compares optionals, so a measured 0.0 and a missing time are different results.
        EXPECT_EQ(row.rttMs(), c.rtt);
        EXPECT_EQ(row.name(), QStringLiteral("printer"))
            << "the local name does not depend on the status";
        EXPECT_EQ(row.nameSource(),
                  QStringLiteral("Local hosts file (configured alias; may be stale)"));
        EXPECT_EQ(row.probe(), QStringLiteral("Native ICMP echo (IPv4 datagram)"));
    }
    // Each text the client accepts has to come back unchanged, so none of them may fall through to
    // "Probe error".
    for (const QString& status : accepted) {
        host.script = [&](const QString&) { return FakeIcmpHost::reply(status); };
        EXPECT_EQ(statusText(run(QStringLiteral("10.0.0.6")).status()), status);
    }
    const ScanRow unnamed = run(QStringLiteral("10.0.0.6"));
    EXPECT_EQ(unnamed.name(), QStringLiteral("Unavailable"));
    EXPECT_EQ(unnamed.nameSource(), QStringLiteral("Unavailable — no external lookup"));
}

// Each run() builds a new client, so consecutive ids show that the count goes on from one client
// to the next and does not start again with each.
TEST_F(IcmpProbeClientTest, SendsDistinctIdsAndTheTargetAsGiven) {
    FakeIcmpHost host(&messenger, kChannel);
    run(QStringLiteral("10.0.0.1"));
    run(QStringLiteral("10.0.0.2"));
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].ip, QStringLiteral("10.0.0.1"));
    bool ok = false;
    const qulonglong first = host.calls[0].id.toULongLong(&ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(host.calls[1].id.toULongLong(), first + 1);
    // Printing the parsed number must give back the same text: "007" would parse as 7 and print as
    // "7".
    EXPECT_EQ(QString::number(first), host.calls[0].id) << "no leading zeros";
}

TEST_F(IcmpProbeClientTest, RefusesBadTargetsAndCancelledTokensWithoutSending) {
    FakeIcmpHost host(&messenger, kChannel);
    // A leading zero, a trailing space, a link-local address and a host name: each is refused by
    // an exception, not by a row.
    for (const char* target : {"010.0.0.1", "10.0.0.1 ", "169.254.0.1", "printer.local"})
        EXPECT_THROW(run(QString::fromLatin1(target)), FormatError) << target;

    auto token = std::make_shared<Cancellation>();
    token->cancel();
    // A token cancelled beforehand gives a row instead of an exception. The name stays
    // "Unavailable" although this address has one in the fixture.
    const ScanRow row = run(QStringLiteral("10.0.0.5"), token);
    EXPECT_EQ(statusText(row.status()), QStringLiteral("Cancelled"));
    EXPECT_EQ(row.name(), QStringLiteral("Unavailable"));
    EXPECT_EQ(row.probe(), QStringLiteral("Native ICMP echo"));
    EXPECT_FALSE(row.rttMs().has_value());
    // Covers the whole test: neither the four refused targets nor the cancelled probe reached the
    // host.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(IcmpProbeClientTest, ACancelWhileOutstandingTellsTheHostAndWins) {
    FakeIcmpHost host(&messenger, kChannel);
    // Holds the answer back long enough for the cancel to fall between the request and its reply.
    host.delayMs = 100;
    host.script = [](const QString&) { return FakeIcmpHost::reply("ICMP reply", 2.5); };
    auto token = std::make_shared<Cancellation>();
    const IcmpProbeClient probe(MethodChannel(&messenger, kChannel), names);
    auto task = probe.run(QStringLiteral("10.0.0.5"), token);
    // The cancel must come after the host has the request; earlier, the probe could end without
    // sending anything, as in the test before.
    ASSERT_TRUE(test::waitUntil([&] { return host.calls.size() == 1; }));
    token->cancel();
    const ScanRow row = test::await(task);
    // The script's answer is a valid reply with a time of 2.5, yet neither its status nor its time
    // may reach the row.
    EXPECT_EQ(statusText(row.status()), QStringLiteral("Cancelled"));
    EXPECT_FALSE(row.rttMs().has_value());
    // The request and its cancel; the shared id tells the host which probe to drop.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].method, QStringLiteral("cancel"));
    EXPECT_EQ(host.calls[1].id, host.calls[0].id);

    token->cancel(); // the probe withdrew its action: nothing more is sent
    QTest::qWait(20);
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(IcmpProbeClientTest, ChannelFailuresBecomeTheirRows) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        const char* status;
        const char* probe;
    };
    // Declared outside the cases because their lambdas capture it by reference and each puts its
    // own host in place.
    std::optional<FakeIcmpHost> host;
    const Case cases[] = {
        {"no handler", [&] { host.reset(); }, "ICMP unsupported",
         "Native ICMP adapter unavailable"},
        {"not implemented",
         [&] {
             host.emplace(&messenger, kChannel);
             host->script = [](const QString&) { return MethodResult::notImplemented(); };
         },
         "ICMP unsupported", "Native ICMP adapter unavailable"},
        {"error reply",
         [&] {
             host.emplace(&messenger, kChannel);
             host->script = [](const QString&) {
                 return MethodResult::error("invalid", "Invalid request");
             };
         },
         "Probe error", "Native ICMP echo"},
        {"error reply whose code names a decoding failure",
         [&] {
             // The code comes from the host in a well-formed error reply, so it is an ordinary
             // error. The client must not take it for a decoding failure of its own, which would
             // throw.
             host.emplace(&messenger, kChannel);
             host->script = [](const QString&) {
                 return MethodResult::error("malformed-reply", "x");
             };
         },
         "Probe error", "Native ICMP echo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the last case's host and handler, so each case starts from an empty channel; "no
        // handler" depends on that.
        host.reset();
        messenger.setHandler(kChannel, {});
        c.setUp();
        const ScanRow row = run(QStringLiteral("10.0.0.5"));
        EXPECT_EQ(statusText(row.status()), QString::fromLatin1(c.status));
        EXPECT_EQ(row.probe(), QString::fromLatin1(c.probe));
        EXPECT_EQ(row.name(), QStringLiteral("Unavailable"));
        EXPECT_EQ(row.nameSource(), QStringLiteral("Unavailable"));
        EXPECT_FALSE(row.rttMs().has_value());
    }
    // From here on the answers are no longer turned into rows: they break the channel's contract
    // and have to surface as exceptions.
    host.emplace(&messenger, kChannel);
    host->script = [](const QString&) { return MethodResult::success(QCborArray{1, 2}); };
    EXPECT_THROW(run(QStringLiteral("10.0.0.5")), std::runtime_error)
        << "an answer that is not a map";
    host.reset();
    // Answers with raw bytes in place of the fake host, which is how an incomplete envelope gets
    // onto the channel.
    messenger.setHandler(kChannel,
                         [](const QByteArray&, const BinaryMessenger::Responder& respond) {
                             respond(QByteArray("\x82\x01", 2)); // an envelope cut short
                         });
    EXPECT_THROW(run(QStringLiteral("10.0.0.5")), std::runtime_error)
        << "an answer that does not decode";
    messenger.setHandler(
        kChannel, [](const QByteArray&, const BinaryMessenger::Responder& respond) {
            // A well-formed error envelope whose details are a byte string, which is
            // no channel value: it does not decode, so it is no "Probe error" row.
            respond(QCborValue(QCborArray{1, QStringLiteral("invalid"), QStringLiteral("x"),
                                          QCborValue(QByteArray("raw"))})
                        .toCbor());
        });
    EXPECT_THROW(run(QStringLiteral("10.0.0.5")), std::runtime_error)
        << "an answer outside the channel's values";
}

TEST_F(IcmpProbeClientTest, ASilentHostCostsTheDeadlineAndOneCancel) {
    FakeIcmpHost host(&messenger, kChannel);
    // An empty result leaves the request unanswered, so only the deadline can end the probe.
    host.script = [](const QString&) { return std::nullopt; };
    QElapsedTimer clock;
    clock.start();
    auto token = std::make_shared<Cancellation>();
    const ScanRow row = run(QStringLiteral("10.0.0.5"), token);
    // Bounds the wait from below only: giving up before 3.9 seconds would be too early.
    EXPECT_GE(clock.elapsed(), 3900);
    EXPECT_EQ(statusText(row.status()), QStringLiteral("Probe deadline exceeded"));
    EXPECT_EQ(row.probe(), QStringLiteral("Native ICMP echo"));
    // Lets the cancel arrive, and a surplus one too, before the calls are counted.
    QTest::qWait(20);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].method, QStringLiteral("cancel"));
    EXPECT_EQ(host.calls[1].id, host.calls[0].id);
    token->cancel(); // withdrawn: no second cancel
    QTest::qWait(20);
    EXPECT_EQ(host.calls.size(), 2u);
}

} // namespace
