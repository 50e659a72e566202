#pragma once

#include "core/cancellation.h"
#include "core/format_error.h"
#include "core/icmp_probe_client.h"
#include "core/scan_row.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vx {

// Misuse or an outcome that is not a format error; what() says which.
class StateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The OS lookup did not finish in time; it goes on by itself.
class TimeoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The host the user typed: an IPv4 literal, an absolute lower-case name, or a
// name that is not fully qualified with the addresses the hosts file gives it.
class HostTarget {
  public:
    // Throws FormatError with the sentence to show under the host field.
    static HostTarget parse(const QString& text);

    // The name to look for in the hosts file when parse refuses the text only
    // because it is not a fully qualified name ("nas", "localhost"); none
    // for any other text.
    static std::optional<QString> unqualifiedName(const QString& text);

    // A name of the hosts file with the file's addresses for it, which
    // resolve takes as they are: no query is sent, so no search domain can
    // be applied. Throws std::invalid_argument without an address.
    static HostTarget fromHostsFile(QString name, QStringList addresses);

    const QString& host() const { return m_host; }
    bool isIPv4() const { return m_isIPv4; }
    // The hosts file's addresses of a target made by fromHostsFile; else empty.
    const QStringList& fileAddresses() const { return m_fileAddresses; }

  private:
    HostTarget(QString host, bool isIPv4, QStringList fileAddresses = {})
        : m_host(std::move(host)), m_isIPv4(isIPv4), m_fileAddresses(std::move(fileAddresses)) {}

    QString m_host;
    bool m_isIPv4;
    QStringList m_fileAddresses;
};

// Turns a target into a few sorted IPv4 addresses to choose from. At most one
// OS lookup is out at a time, even past the time limit of a resolution.
class HostResolver {
  public:
    // The addresses of a name as numeric texts, in the resolver's order;
    // fails with the resolver's own error.
    using Lookup = std::function<QCoro::Task<QStringList>(QString host)>;

    static constexpr std::chrono::milliseconds kLookupLimit{5000};
    static constexpr int kMaxLookupAddresses = 64;
    static constexpr int kMaxAddresses = 16;

    // Without a lookup, the hosts file and then the system's configured
    // resolver are asked (hostsFileFirst).
    explicit HostResolver(Lookup lookup = {});

    bool busy() const { return *m_busy; }

    // Distinct IPv4 addresses sorted as texts, 1 to 16 of them, or none when
    // the token is cancelled. Only reads the token. A literal and a target
    // from the hosts file are answered without a lookup.
    QCoro::Task<QStringList> resolve(HostTarget target, std::shared_ptr<Cancellation> cancellation);

    // The system's configured resolver, asked off the GUI thread.
    static QCoro::Task<QStringList> systemLookup(QString host);

    // Reads the hosts file (off the GUI thread) and answers from it; asks
    // the fallback only for a name the file does not give an address. The
    // system's files backend does not match the absolute name we ask for, so
    // without this a name the sweep shows could not be pinged; the file
    // sends no query, so no search domain can be applied either.
    static Lookup hostsFileFirst(QString hostsPath, Lookup fallback);

    static constexpr std::chrono::milliseconds kHostsReadLimit{2000};

    // The addresses the hosts file gives name, read off the GUI thread as
    // hostsFileFirst reads them; none when the file cannot be read, gives
    // none, or does not answer within kHostsReadLimit.
    static QCoro::Task<QStringList> hostsFileAddresses(QString hostsPath, QString name);

  private:
    Lookup m_lookup;
    // Shared with the lookup in flight, which clears it however late it ends.
    std::shared_ptr<bool> m_busy = std::make_shared<bool>(false);
};

inline constexpr std::chrono::milliseconds kEchoDeadline{5000};
inline constexpr std::chrono::milliseconds kEchoPause{250};
inline constexpr int kMinEchoes = 1;
inline constexpr int kMaxEchoes = 10;

// Sends count echoes to ip one after another, reporting each row in echo
// order. Ends early, without a row for the echo under way, once the token is
// cancelled; an echo outstanding past its deadline cancels the token.
// Refuses a bad address (FormatError) or count (std::invalid_argument) before
// sending anything.
QCoro::Task<void> pingHost(ProbeClient probe, QString ip, int count,
                           std::shared_ptr<Cancellation> cancellation,
                           std::function<void(ScanRow)> onRow);

// Figures over the caller's rows, worked out afresh on every read.
class PingStats {
  public:
    explicit PingStats(const std::vector<ScanRow>& rows) : m_rows(rows) {}

    // Valid round-trip times of the replies, ascending.
    std::vector<double> times() const;
    std::optional<double> min() const;
    std::optional<double> avg() const;
    std::optional<double> max() const;
    int replies() const;
    int missed() const;
    int errors() const;
    // Silent echoes among replies and silent echoes; errors count as neither.
    std::optional<double> lossPercent() const;

  private:
    const std::vector<ScanRow>& m_rows;
};

} // namespace vx
