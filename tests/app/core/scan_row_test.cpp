/*
 * Checks three pieces that a scan leans on: the row that holds one probe result, the tallies and
 * error list worked out from a vector of rows, and the token that runs stored actions when a scan
 * is cancelled. The row tests build values directly and read them back. The tally tests grow one
 * vector and ask the same objects or functions again after it has changed. The token tests record
 * in a local vector or counter which actions ran, so that order, repeats and removals show up as
 * plain numbers.
 */
#include "core/cancellation.h"
#include "core/scan_row.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vx;

namespace {

// A row's time is the moment it is made; no caller can give another.
template <typename T>
concept GivesTime = requires(T details) {
    // Either member name is enough to satisfy the concept, so adding a field with one of these two
    // names to ScanRow::Details stops the build at the static_assert.
    details.observedUtc;
}
|| requires(T details) {
    details.observedMicroseconds;
};
static_assert(!GivesTime<ScanRow::Details>);

TEST(ScanRow, DefaultsAndUtcTimestamp) {
    // The clock is read on both sides of the construction, so the row's own time must fall between
    // the two readings. The bounds are inclusive because all three may land on the same
    // microsecond.
    const qint64 before = systemMicroseconds();
    const ScanRow row(QStringLiteral("10.0.0.1"), ProbeStatus::NoIcmpResponse);
    const qint64 after = systemMicroseconds();
    EXPECT_EQ(row.ip(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(statusText(row.status()), QStringLiteral("No ICMP response"));
    for (const QString& field : {row.name(), row.nameSource(), row.mac(), row.macSource()})
        EXPECT_EQ(field, QStringLiteral("Unavailable"));
    EXPECT_EQ(row.probe(), QStringLiteral("ICMP echo"));
    // A missing round-trip time is an empty optional, which keeps it apart from a measured 0.
    EXPECT_FALSE(row.rttMs().has_value());
    EXPECT_GE(row.observedMicroseconds(), before);
    EXPECT_LE(row.observedMicroseconds(), after);

    // The MAC fields are left out here to show that details are filled in one by one: giving a
    // name does not disturb the "Unavailable" default of the others.
    const ScanRow named(QStringLiteral("10.0.0.2"), ProbeStatus::IcmpReply,
                        {.name = QStringLiteral("printer"),
                         .nameSource = QStringLiteral("Local hosts file"),
                         .rttMs = 1.5});
    EXPECT_EQ(named.name(), QStringLiteral("printer"));
    EXPECT_EQ(named.nameSource(), QStringLiteral("Local hosts file"));
    EXPECT_EQ(named.mac(), QStringLiteral("Unavailable"));
    EXPECT_EQ(named.rttMs(), 1.5);
}

TEST(ScanCounts, TalliesByExactStatusAndFollowsTheList) {
    // A status as the probe client takes it off the channel.
    const auto fromWire = [](const QString& text) {
        // Text that statusFromWire does not recognise turns into ProbeError, so it ends up in the
        // error tally instead of being dropped.
        return statusFromWire(text).value_or(ProbeStatus::ProbeError);
    };
    std::vector<ScanRow> rows;
    // Built once over the empty vector and never rebuilt. The later expectations hold because the
    // counts follow the vector, which must therefore outlive them.
    const ScanCounts counts(rows);
    EXPECT_EQ(counts.responded() + counts.noResponse() + counts.cancelled() + counts.errors(), 0);

    for (const char* status :
         {"ICMP reply", "No ICMP response", "Cancelled", "Probe busy", "Network unreachable"})
        rows.emplace_back(QStringLiteral("10.0.0.1"), fromWire(QString::fromLatin1(status)));
    // The five texts split as 1 + 1 + 1 + 2: "Probe busy" and "Network unreachable" both fall
    // under errors.
    EXPECT_EQ(counts.responded(), 1);
    EXPECT_EQ(counts.noResponse(), 1);
    EXPECT_EQ(counts.cancelled(), 1);
    EXPECT_EQ(counts.errors(), 2);

    // Letter case and spacing count: these are errors, not replies.
    rows.emplace_back(QStringLiteral("10.0.0.2"), fromWire(QStringLiteral("icmp reply")));
    rows.emplace_back(QStringLiteral("10.0.0.3"), fromWire(QStringLiteral("ICMP reply ")));
    EXPECT_FALSE(isResponding(rows.back()));
    EXPECT_EQ(counts.responded(), 1);
    // The two near misses add to the two earlier errors, 2 + 2 = 4, while the replies stay at 1.
    EXPECT_EQ(counts.errors(), 4);
}

// A failure line names each error once, in the order the errors first came,
// and nothing that is a reply, a silence or a cancel.
TEST(ErrorStatusTexts, EachErrorOnceInOrderOfFirstOccurrence) {
    std::vector<ScanRow> rows;
    EXPECT_TRUE(errorStatusTexts(rows).isEmpty());
    for (const ProbeStatus status :
         {ProbeStatus::IcmpReply, ProbeStatus::NoIcmpResponse, ProbeStatus::Cancelled})
        rows.emplace_back(QStringLiteral("10.0.0.1"), status);
    EXPECT_TRUE(errorStatusTexts(rows).isEmpty());
    // Denied, busy and deadline appear first in that order. The second denied and second busy add
    // nothing, and the reply between them is passed over, so six new rows give three texts.
    for (const ProbeStatus status :
         {ProbeStatus::SendPermissionDenied, ProbeStatus::IcmpReply, ProbeStatus::ProbeBusy,
          ProbeStatus::SendPermissionDenied, ProbeStatus::DeadlineExceeded, ProbeStatus::ProbeBusy})
        rows.emplace_back(QStringLiteral("10.0.0.1"), status);
    EXPECT_EQ(errorStatusTexts(rows), (QStringList{"ICMP send permission denied", "Probe busy",
                                                   "Probe deadline exceeded"}));
}

TEST(Cancellation, RunsRegisteredActionsInOrderOnEveryCancel) {
    Cancellation token;
    std::vector<int> ran;
    token.add([&] { ran.push_back(1); });
    const auto second = token.add([&] { ran.push_back(2); });
    token.add([&] { ran.push_back(3); });
    token.remove(second);
    token.remove(999); // never registered: nothing happens
    EXPECT_FALSE(token.isCancelled());
    EXPECT_TRUE(ran.empty());

    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));

    token.cancel(); // still registered, so they run again
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 1, 3}));
}

TEST(Cancellation, AddAfterCancelRunsAtOnceWithoutStoring) {
    Cancellation token;
    token.cancel();
    int runs = 0;
    // An id comes back even though the action has already run and is not kept. Removing that id
    // must do no harm, and the second cancel must leave the count at 1.
    const auto id = token.add([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    token.remove(id);
    token.cancel();
    EXPECT_EQ(runs, 1);
}

TEST(Cancellation, ActionsRemovingThemselvesOrOthersDuringCancelStillRunOnce) {
    Cancellation token;
    std::vector<int> ran;
    // Both ids are declared ahead of the lambda, which captures them by reference and reads them
    // only when it runs. By then the add calls below have filled them in.
    Cancellation::ActionId first = 0, second = 0;
    first = token.add([&] {
        ran.push_back(1);
        token.remove(first);
        token.remove(second);
    });
    second = token.add([&] { ran.push_back(2); });
    token.add([&] { ran.push_back(3); });
    token.cancel();
    // The first action removes the second before its turn, yet 2 still runs: a removal during a
    // cancel takes effect from the next one, which then finds only 3.
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    ran.clear();
    token.cancel();
    EXPECT_EQ(ran, (std::vector<int>{3}));
}

TEST(Cancellation, AFailingActionStopsTheRestAndReachesTheCaller) {
    Cancellation token;
    bool later = false;
    token.add([] { throw std::runtime_error("boom"); });
    token.add([&] { later = true; });
    EXPECT_THROW(token.cancel(), std::runtime_error);
    // The token already counts as cancelled although an action threw, so a caller that catches the
    // error can still rely on the flag.
    EXPECT_TRUE(token.isCancelled());
    EXPECT_FALSE(later);
}

} // namespace
