#pragma once

#include "core/probe_status.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace vx {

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

// The texts of the rows' error statuses, each once, in the order each first
// occurs: what a failure line names.
QStringList errorStatusTexts(const std::vector<ScanRow>& rows);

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

} // namespace vx
