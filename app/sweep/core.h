#pragma once

#include "core/probe_status.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vx {

// Raised when text from the user is not acceptable; what() is a complete
// sentence that is shown to the user unchanged.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// An IPv4 block of /22 to /32 outside the refused ranges. Made only by parse().
class Subnet {
public:
    static Subnet parse(const QString& text);
    static QString address(std::uint32_t value);

    std::uint32_t network() const { return m_network; }
    int prefix() const { return m_prefix; }
    QString canonical() const;
    // The addresses a sweep probes, ascending; computed afresh on each call.
    QStringList hosts() const;
    int hostCount() const;

private:
    Subnet(std::uint32_t network, int prefix) : m_network(network), m_prefix(prefix) {}

    std::uint32_t m_network;
    int m_prefix;
};

inline const QString kUnavailable = QStringLiteral("Unavailable");
inline const QString kIcmpEcho = QStringLiteral("ICMP echo");

// The result of one probe of one address. Never changes after construction.
class ScanRow {
public:
    struct Details {
        QString name = kUnavailable;
        QString nameSource = kUnavailable;
        QString probe = kIcmpEcho;
        std::optional<double> rttMs;
    };

    ScanRow(QString ip, ProbeStatus status) : ScanRow(std::move(ip), status, Details{}) {}
    ScanRow(QString ip, ProbeStatus status, Details details);

    const QString& ip() const { return m_ip; }
    ProbeStatus status() const { return m_status; }
    const QString& name() const { return m_name; }
    const QString& nameSource() const { return m_nameSource; }
    const QString& mac() const { return kUnavailable; }
    const QString& macSource() const { return kUnavailable; }
    const QString& probe() const { return m_probe; }
    // When the row was made, in microseconds since 1970-01-01 UTC.
    qint64 observedMicroseconds() const { return m_observedMicroseconds; }
    std::optional<double> rttMs() const { return m_rttMs; }

private:
    QString m_ip;
    ProbeStatus m_status;
    QString m_name;
    QString m_nameSource;
    QString m_probe;
    qint64 m_observedMicroseconds;
    std::optional<double> m_rttMs;
};

// The system clock in microseconds since 1970-01-01 UTC.
qint64 systemMicroseconds();

// Tests only: the clock rows are stamped with; an empty function restores the
// system clock.
void setRowClockForTesting(std::function<qint64()> clock);

bool isResponding(const ScanRow& row);

// Which count a row falls in: every status other than the first three is an error.
enum class Outcome { Responded, NoResponse, Cancelled, Error };
Outcome outcomeOf(const ScanRow& row);

// Counts over the caller's list, worked out afresh on every read.
class ScanCounts {
public:
    explicit ScanCounts(const std::vector<ScanRow>& rows) : m_rows(rows) {}

    int responded() const;
    int noResponse() const;
    int cancelled() const;
    int errors() const;

private:
    int count(Outcome outcome) const;

    const std::vector<ScanRow>& m_rows;
};

// Cooperative cancel token: a flag set once, and actions run on every cancel.
// Used on one thread only.
class Cancellation {
public:
    using Action = std::function<void()>;
    using ActionId = std::uint64_t;

    bool isCancelled() const { return m_cancelled; }

    // Runs every registered action in order; an action may remove itself or
    // others, and every action registered when cancel began still runs once.
    void cancel();
    // Runs the action at once, unregistered, when already cancelled.
    ActionId add(Action action);
    // Does nothing when the id is not registered.
    void remove(ActionId id);

private:
    struct Entry {
        ActionId id;
        Action action;
    };

    bool m_cancelled = false;
    ActionId m_nextId = 1;
    std::vector<Entry> m_callbacks;
};

} // namespace vx
