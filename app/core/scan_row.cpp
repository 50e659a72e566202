#include "core/scan_row.h"

#include <algorithm>
#include <chrono>

namespace vx {

qint64 systemMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
// A static inside the function, so that it exists even for a row built while other files' globals
// are still being set up.
std::function<qint64()>& rowClock() {
    static std::function<qint64()> clock;
    return clock;
}
} // namespace

void setRowClockForTesting(std::function<qint64()> clock) {
    rowClock() = std::move(clock);
}

// The clock is read here, so the stamp is the moment the row was built, not when the probe began.
ScanRow::ScanRow(QString ip, ProbeStatus status, Details details)
    : m_ip(std::move(ip)), m_status(status), m_name(std::move(details.name)),
      m_nameSource(std::move(details.nameSource)), m_probe(std::move(details.probe)),
      m_observedMicroseconds(rowClock() ? rowClock()() : systemMicroseconds()),
      m_rttMs(details.rttMs) {}

bool isResponding(const ScanRow& row) {
    return row.status() == ProbeStatus::IcmpReply;
}

Outcome outcomeOf(const ScanRow& row) {
    switch (row.status()) {
    case ProbeStatus::IcmpReply:
        return Outcome::Responded;
    case ProbeStatus::NoIcmpResponse:
        return Outcome::NoResponse;
    case ProbeStatus::Cancelled:
        return Outcome::Cancelled;
    // A status added to the enum counts as an error until it gets a case above.
    default:
        return Outcome::Error;
    }
}

QStringList errorStatusTexts(const std::vector<ScanRow>& rows) {
    QStringList texts;
    for (const ScanRow& row : rows)
        if (const QString& text = statusText(row.status());
            outcomeOf(row) == Outcome::Error && !texts.contains(text))
            texts.append(text);
    return texts;
}

int ScanCounts::count(Outcome outcome) const {
    // Each row has exactly one outcome, so the four counts add up to the length of the list.
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [&](const ScanRow& row) {
        return outcomeOf(row) == outcome;
    }));
}

int ScanCounts::responded() const {
    return count(Outcome::Responded);
}
int ScanCounts::noResponse() const {
    return count(Outcome::NoResponse);
}
int ScanCounts::cancelled() const {
    return count(Outcome::Cancelled);
}
int ScanCounts::errors() const {
    return count(Outcome::Error);
}

} // namespace vx
