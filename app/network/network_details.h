#pragma once

#include <QCborValue>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace vx {

class BinaryMessenger;

// One address of an interface as the host reported it, after validation.
struct LocalAddress {
    QString ip;                // numeric IPv4 or IPv6, zone suffix kept
    std::optional<int> prefix; // 0..32 or 0..128; none without a usable prefix or mask

    bool ipv6() const { return ip.contains(QLatin1Char(':')); }
    // The masked network with its prefix ("192.168.0.0/22", "fe80::/64"), or "Unavailable".
    QString subnet() const;
    // The dotted IPv4 netmask, "/" and the prefix for IPv6, or "Unavailable".
    QString mask() const;

    bool operator==(const LocalAddress&) const = default;
};

// One network service or interface as the host reported it, after validation.
struct InterfaceDetails {
    QString id;
    QString name;
    QString kind;
    QString mode4;
    QString mode6;
    QString note;
    bool isDefault = false;
    bool up = false;
    std::vector<LocalAddress> addresses;
    QStringList gateways;
    QStringList dns;
    std::optional<QString> dhcpServer;
};

using NetworkSnapshot = std::vector<InterfaceDetails>;

// What the Your network panel tells the rest of the screen: the interfaces,
// and the one the user picked (none: the screen picks).
struct NetworkReport {
    NetworkSnapshot snapshot;
    std::optional<QString> selectedId;
};

inline constexpr int kMaxInterfaces = 64;
inline constexpr int kMaxListEntries = 32;

// The reply of the host's "snapshot" method, validated; never fails, whatever the value.
NetworkSnapshot parseNetworkSnapshot(const QCborValue& reply);
// The value itself when it is a numeric IPv4 or IPv6 address text (zone allowed).
std::optional<QString> numericIP(const QCborValue& value);
// A prefix length of 0..width from an integer, a decimal text or a contiguous mask.
std::optional<int> maskPrefix(const QCborValue& value, int width);

// Asks the host for a snapshot, waiting at most 8 seconds. Nothing when the
// call failed: no messenger, no handler, an error or not-implemented reply,
// or no reply in time.
QCoro::Task<std::optional<NetworkSnapshot>> readNetworkDetails(BinaryMessenger* messenger);

} // namespace vx

Q_DECLARE_METATYPE(vx::NetworkReport)
