#include "sweep/sweep.h"

#include "core/async.h"
#include "core/ipv4_address.h"
#include "core/logging.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace vx {
namespace {

struct RunState {
    QStringList addresses;
    qsizetype next = 0;
    std::exception_ptr failure;
};

QCoro::Task<void> worker(ProbeClient probe, std::shared_ptr<RunState> state,
                         std::shared_ptr<Cancellation> cancellation,
                         std::function<void(ScanRow)> onRow) {
    while (!cancellation->isCancelled() && state->next < state->addresses.size()) {
        // Taken and advanced with no wait in between: each address goes to
        // exactly one worker, in ascending order.
        const QString ip = state->addresses[state->next++];
        std::optional<ScanRow> row;
        try {
            // Named first: GCC 12 may destroy temporaries of a co_await
            // expression twice.
            auto probing = probe(ip, cancellation);
            row = co_await probing;
        } catch (...) {
            // The row says "Probe error"; what failed is for the log.
            logFailure(vxSweep(), "probing an address", std::current_exception());
            row = ScanRow(ip, ProbeStatus::ProbeError, {.probe = kIcmpEcho});
        }
        if (cancellation->isCancelled())
            continue; // a row that finished after the cancel is never reported
        try {
            onRow(std::move(*row));
        } catch (...) {
            if (!state->failure)
                state->failure = std::current_exception();
            co_return;
        }
    }
}

// Rows carry canonical addresses; anything else would sort first.
std::uint32_t sortKey(const QString& ip) {
    const std::optional<Ipv4Address> address = Ipv4Address::parse(ip);
    return address ? address->value() : 0;
}

} // namespace

Sweep::Sweep(ProbeClient probeClient, int concurrency)
    : m_probeClient(std::move(probeClient)), m_concurrency(concurrency) {
    if (!m_probeClient || concurrency < 1)
        throw std::invalid_argument("a sweep needs a probe client and at least one worker");
}

QCoro::Task<void> Sweep::run(Subnet subnet, std::shared_ptr<Cancellation> cancellation,
                             std::function<void(ScanRow)> onRow) const {
    if (!cancellation || !onRow)
        throw std::invalid_argument("a sweep needs a token and a row function");
    auto state = std::make_shared<RunState>();
    state->addresses = subnet.hosts();
    const ProbeClient probe = m_probeClient;

    std::vector<QCoro::Task<void>> workers;
    workers.reserve(static_cast<std::size_t>(m_concurrency));
    for (int i = 0; i < m_concurrency; ++i)
        workers.push_back(worker(probe, state, cancellation, onRow));
    for (auto& task : workers)
        co_await task;
    if (state->failure)
        std::rethrow_exception(state->failure);
}

void sortByAddress(std::vector<ScanRow>& rows) {
    // Each address is split once, not once per comparison.
    std::vector<std::pair<std::uint32_t, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keys.emplace_back(sortKey(rows[i].ip()), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ScanRow> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(rows[key.second]));
    rows = std::move(sorted);
}

} // namespace vx
