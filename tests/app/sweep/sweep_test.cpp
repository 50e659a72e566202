#include "sweep/sweep.h"
#include "test_support.h"

#include <QCoroTask>
#include <QSet>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace vx;
using namespace std::chrono_literals;

namespace {

// A probe client that answers after a short wait and records what it saw.
struct FakeProbe {
    int outstanding = 0;
    // The highest value outstanding ever reached, which shows the limit on parallel probes after
    // the run is over.
    int maxOutstanding = 0;
    QStringList probed;
    // Decides per address how long a probe takes, so a test can make rows finish out of order or
    // keep probes open past a cancel.
    std::function<std::chrono::milliseconds(const QString&)> delay = [](const QString&) {
        return 1ms;
    };
    std::function<bool(const QString&)> fails = [](const QString&) { return false; };

    // The client refers to this object, which must outlive the run. It ignores the cancellation,
    // so a probe already under way finishes its wait even after a cancel.
    ProbeClient client() {
        return [this](QString ip, std::shared_ptr<Cancellation>) -> QCoro::Task<ScanRow> {
            probed << ip;
            // Counts this probe first, so the maximum includes it.
            maxOutstanding = std::max(maxOutstanding, ++outstanding);
            auto waiting = QCoro::sleepFor(delay(ip));
            co_await waiting;
            // Comes before the throw, so a failed probe does not stay counted as outstanding.
            --outstanding;
            if (fails(ip))
                throw std::runtime_error("unreadable answer");
            co_return ScanRow(ip, ProbeStatus::NoIcmpResponse);
        };
    }
};

std::vector<ScanRow> sweep(FakeProbe& probe, const char* subnet,
                           const std::shared_ptr<Cancellation>& token,
                           const std::function<void(const ScanRow&)>& also = {}) {
    std::vector<ScanRow> rows;
    const Sweep runner(probe.client());
    test::await(
        runner.run(Subnet::parse(QString::fromLatin1(subnet)), token, [&](const ScanRow& row) {
            rows.push_back(row);
            if (also)
                also(rows.back());
        }));
    return rows;
}

TEST(Sweep, ProbesEveryAddressOnceWithAtMostSixteenOutstanding) {
    for (const auto& [subnet, count] :
         {std::pair{"10.0.0.7/32", 1}, std::pair{"10.0.0.0/22", 1022}}) {
        SCOPED_TRACE(subnet);
        FakeProbe probe;
        // Uneven times, so rows finish out of address order.
        probe.delay = [](const QString& ip) { return std::chrono::milliseconds(ip.size() % 3); };
        const auto rows = sweep(probe, subnet, std::make_shared<Cancellation>());
        EXPECT_EQ(probe.probed.size(), count);
        EXPECT_EQ(QSet<QString>(probe.probed.begin(), probe.probed.end()).size(), count);
        EXPECT_EQ(probe.probed, Subnet::parse(QString::fromLatin1(subnet)).hosts())
            << "taken in ascending order";
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(count));
        EXPECT_LE(probe.maxOutstanding, 16);
        // A /32 has one host and can never fill the limit. With 1022 hosts the limit must be
        // reached exactly, or the sweep runs slower than allowed.
        if (count > 16) {
            EXPECT_EQ(probe.maxOutstanding, 16);
        }
    }
}

// The cancel comes after 5 ms and the first answer after 30 ms, so sixteen probes are open when it
// strikes. Their rows are dropped, yet the run waits for them.
TEST(Sweep, ACancelBeforeAnyProbeFinishesReportsNothing) {
    FakeProbe probe;
    probe.delay = [](const QString&) { return 30ms; };
    auto token = std::make_shared<Cancellation>();
    QTimer::singleShot(5, [token] { token->cancel(); });
    const auto rows = sweep(probe, "10.0.0.0/24", token);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(probe.probed.size(), 16) << "only the probes already under way ran";
    EXPECT_EQ(probe.outstanding, 0) << "run completed after they ended";
}

TEST(Sweep, ACancelInTheMiddleKeepsEarlierRowsAndStartsNothingNew) {
    FakeProbe probe;
    auto token = std::make_shared<Cancellation>();
    qsizetype probedAtCancel = 0;
    // Cancels once, from inside the row function, when at least 40 probes have started. At most 16
    // of those can be open, so at least 24 have finished and the lower bound of 20 rows holds. The
    // open ones report nothing, which keeps the rows below the number probed.
    const auto rows = sweep(probe, "10.0.0.0/24", token, [&](const ScanRow&) {
        if (!token->isCancelled() && probe.probed.size() >= 40) {
            token->cancel();
            probedAtCancel = probe.probed.size();
        }
    });
    ASSERT_GT(probedAtCancel, 0);
    EXPECT_EQ(probe.probed.size(), probedAtCancel);
    EXPECT_GE(rows.size(), 20u);
    EXPECT_LT(rows.size(), static_cast<std::size_t>(probedAtCancel));
}

TEST(Sweep, AFailedProbeBecomesAProbeErrorRow) {
    FakeProbe probe;
    probe.fails = [](const QString& ip) { return ip == QStringLiteral("10.0.0.2"); };
    // A /29 has six hosts, so six rows mean that the failed probe still gave its row and the
    // others went on.
    const auto rows = sweep(probe, "10.0.0.0/29", std::make_shared<Cancellation>());
    ASSERT_EQ(rows.size(), 6u);
    const auto failed = std::find_if(rows.begin(), rows.end(),
                                     [](const ScanRow& r) { return r.ip() == "10.0.0.2"; });
    ASSERT_NE(failed, rows.end());
    EXPECT_EQ(statusText(failed->status()), QStringLiteral("Probe error"));
    EXPECT_EQ(failed->probe(), QStringLiteral("ICMP echo"));
    EXPECT_EQ(failed->name(), QStringLiteral("Unavailable"));
    EXPECT_EQ(failed->nameSource(), QStringLiteral("Unavailable"));
    EXPECT_FALSE(failed->rttMs().has_value());
}

TEST(Sweep, AFailingRowFunctionStopsItsWorkerAndFailsTheRunAtTheEnd) {
    FakeProbe probe;
    int reported = 0;
    const Sweep runner(probe.client());
    EXPECT_THROW(test::await(runner.run(Subnet::parse(QStringLiteral("10.0.0.0/24")),
                                        std::make_shared<Cancellation>(),
                                        [&](const ScanRow& row) {
                                            ++reported;
                                            if (row.ip() == QStringLiteral("10.0.0.3"))
                                                throw std::runtime_error("row function failed");
                                        })),
                 std::runtime_error);
    EXPECT_EQ(probe.outstanding, 0);
    EXPECT_GT(reported, 200) << "the other workers went on";
}

TEST(Sweep, RowsSortByNumericAddress) {
    std::vector<ScanRow> rows;
    for (const char* ip : {"10.0.0.10", "10.0.0.9", "9.255.255.255", "10.0.1.0", "10.0.0.9"})
        rows.emplace_back(QString::fromLatin1(ip), ProbeStatus::IcmpReply);
    sortByAddress(rows);
    QStringList order;
    for (const ScanRow& row : rows)
        order << row.ip();
    EXPECT_EQ(order,
              (QStringList{"9.255.255.255", "10.0.0.9", "10.0.0.9", "10.0.0.10", "10.0.1.0"}));
}

} // namespace
