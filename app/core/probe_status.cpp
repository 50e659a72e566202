#include "core/probe_status.h"

#include <array>
#include <stdexcept>

namespace vx {
namespace {

struct Entry {
    ProbeStatus status;
    QString text;
    bool fromWire;
};

// The one table of status words, in the order of the enum.
const std::array<Entry, 14>& table() {
    static const std::array<Entry, 14> entries = {{
        {ProbeStatus::IcmpReply, QStringLiteral("ICMP reply"), true},
        {ProbeStatus::NoIcmpResponse, QStringLiteral("No ICMP response"), true},
        {ProbeStatus::Cancelled, QStringLiteral("Cancelled"), true},
        {ProbeStatus::AccessRestricted, QStringLiteral("Access restricted / permission required"),
         true},
        {ProbeStatus::IcmpUnsupported, QStringLiteral("ICMP unsupported"), true},
        {ProbeStatus::SocketPermissionDenied, QStringLiteral("ICMP socket permission denied"),
         true},
        {ProbeStatus::ConnectPermissionDenied, QStringLiteral("ICMP connect permission denied"),
         true},
        {ProbeStatus::SendPermissionDenied, QStringLiteral("ICMP send permission denied"), true},
        {ProbeStatus::ReceivePermissionDenied, QStringLiteral("ICMP receive permission denied"),
         true},
        {ProbeStatus::NetworkUnreachable, QStringLiteral("Network unreachable"), true},
        {ProbeStatus::ProbeError, QStringLiteral("Probe error"), true},
        {ProbeStatus::ProbeBusy, QStringLiteral("Probe busy"), true},
        {ProbeStatus::OutOfResources, QStringLiteral("Out of system resources"), true},
        {ProbeStatus::DeadlineExceeded, QStringLiteral("Probe deadline exceeded"), false},
    }};
    return entries;
}

const Entry& entryOf(ProbeStatus status) {
    const auto index = static_cast<std::size_t>(status);
    // The index works only while the table follows the enum's order. A status past the table's end
    // fails the first test and a misplaced entry the second, so a mismatch throws instead of
    // giving another status's words.
    if (index >= table().size() || table()[index].status != status)
        throw std::logic_error("a probe status without its entry in the status table");
    return table()[index];
}

} // namespace

const QString& statusText(ProbeStatus status) {
    return entryOf(status).text;
}

bool isWireStatus(ProbeStatus status) {
    return entryOf(status).fromWire;
}

const QStringList& wireStatusTexts() {
    static const QStringList texts = [] {
        QStringList found;
        for (const Entry& entry : table())
            if (entry.fromWire)
                found << entry.text;
        return found;
    }();
    return texts;
}

std::optional<ProbeStatus> statusFromWire(QStringView text) {
    // "Probe deadline exceeded" does equal an entry's text, but its fromWire is false, so the
    // search runs on and ends with none.
    for (const Entry& entry : table())
        if (entry.fromWire && entry.text == text)
            return entry.status;
    return std::nullopt;
}

} // namespace vx
