#pragma once

#include "probe_cancellation.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vx::host {

inline constexpr int kEchoRequestLength = 24;

// One ICMP echo exchange with a canonical IPv4 address over an unprivileged
// ICMP datagram socket. Blocks for at most about 1.05 s after the send.
// Returns the status text; rttMs is set only with "ICMP reply".
QString echoProbe(const QString& target, ProbeCancellation& cancellation,
                  std::optional<double>& rttMs);

// The status text for the error code that a failed step left behind; the
// step is "socket", "connect", "send" or "receive".
QString statusForError(int errorCode, const QString& step);

quint16 internetChecksum(const QByteArray& bytes);
// Computes the checksum over the message with bytes 2 and 3 zeroed and puts
// it there, high byte first.
void putChecksum(QByteArray& message);

// True when the datagram is the echo reply to the 24-byte request, with or
// without an IPv4 header in front. The identifier is not compared.
bool isAwaitedReply(const QByteArray& datagram, const QByteArray& request);

// A fresh random echo request with its checksum in place.
QByteArray buildEchoRequest();

} // namespace vx::host
