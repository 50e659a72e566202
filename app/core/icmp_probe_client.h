#pragma once

#include "core/cancellation.h"
#include "core/local_names.h"
#include "core/scan_row.h"
#include "platform/method_channel.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace vx {

// Probes one address with the caller's token: IcmpProbeClient::run, or a
// test's stand-in.
using ProbeClient =
    std::function<QCoro::Task<ScanRow>(QString ip, std::shared_ptr<Cancellation> cancellation)>;

// The app library's one client of the ICMP channel: one call of run() is one
// echo probe of one address, always turned into one ScanRow.
class IcmpProbeClient {
  public:
    static constexpr std::chrono::milliseconds kDeadline{4000};

    IcmpProbeClient(MethodChannel channel, LocalNames localNames);

    // Fails with FormatError for a target that is not a canonical, supported
    // address, and with std::runtime_error for an answer it cannot read.
    QCoro::Task<ScanRow> run(QString ip, std::shared_ptr<Cancellation> cancellation) const;

  private:
    MethodChannel m_channel;
    std::shared_ptr<const LocalNames> m_localNames;
};

namespace probe_text {
inline const QString fromHost = QStringLiteral("Native ICMP echo (IPv4 datagram)");
inline const QString native = QStringLiteral("Native ICMP echo");
inline const QString adapterUnavailable = QStringLiteral("Native ICMP adapter unavailable");
} // namespace probe_text

namespace name_source {
inline const QString localHosts =
    QStringLiteral("Local hosts file (configured alias; may be stale)");
inline const QString noLookup = QStringLiteral("Unavailable — no external lookup");
} // namespace name_source

} // namespace vx
