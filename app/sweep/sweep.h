#pragma once

#include "core/cancellation.h"
#include "core/icmp_probe_client.h"
#include "core/scan_row.h"
#include "core/subnet.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vx {

// Probes every address of a subnet with concurrent workers on the event loop
// and reports each row as soon as it exists.
class Sweep {
  public:
    static constexpr int kConcurrency = 16;

    explicit Sweep(ProbeClient probeClient, int concurrency = kConcurrency);

    // Completes once every worker has stopped. Rows come in the order the
    // probes finish; none is reported once the token is cancelled. A failing
    // row function stops its worker, and run fails with it at the end.
    QCoro::Task<void> run(Subnet subnet, std::shared_ptr<Cancellation> cancellation,
                          std::function<void(ScanRow)> onRow) const;

  private:
    ProbeClient m_probeClient;
    int m_concurrency;
};

// Sorts rows by numeric address order: 10.0.0.9 before 10.0.0.10.
void sortByAddress(std::vector<ScanRow>& rows);

} // namespace vx
