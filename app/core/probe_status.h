#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace vx {

// The outcome of one ICMP echo probe. Code compares these values; the words
// are made from them only where a status leaves the program (the ICMP
// channel, the screen, the CSV file) by statusText(), and read back only
// where one comes in off the channel, by statusFromWire().
enum class ProbeStatus {
    IcmpReply,
    NoIcmpResponse,
    Cancelled,
    AccessRestricted,
    IcmpUnsupported,
    SocketPermissionDenied,
    ConnectPermissionDenied,
    SendPermissionDenied,
    ReceivePermissionDenied,
    NetworkUnreachable,
    ProbeError,
    ProbeBusy,
    // The process or the system ran out of descriptors or socket buffers.
    OutOfResources,
    // Made by the app's client alone, never accepted from the channel.
    DeadlineExceeded,
};

const QString& statusText(ProbeStatus status);

// The status whose text this is exactly (letter case and spacing included),
// among those a host may send; none for anything else, the client-only
// DeadlineExceeded included. The caller decides what an unknown text means.
std::optional<ProbeStatus> statusFromWire(QStringView text);

// True when the status may come from the host over the channel.
bool isWireStatus(ProbeStatus status);
// The texts of those statuses, in the order of the enum.
const QStringList& wireStatusTexts();

} // namespace vx
