#include "network/network_details.h"

#include "core/ipv4_address.h"
#include "core/network_channel.h"
#include "core/scan_row.h"
#include "core/subnet.h"
#include "platform/method_channel.h"

#include <QCborArray>
#include <QCborMap>
#include <QRegularExpression>
#include <QSet>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace vx {
namespace {

// Counted in code points. As one code point takes at most two UTF-16 units, a text of over 512
// units is refused before it is converted for counting.
constexpr int kMaxTextLength = 256;
// Counted in UTF-16 units and tested before any parsing, so an overlong text costs no work.
constexpr int kMaxAddressLength = 100;
constexpr std::chrono::milliseconds kSnapshotDeadline{8000};

namespace key = network_channel::key;
namespace wire_mode = network_channel::mode;

const QStringList kModes = {wire_mode::manual, wire_mode::dhcp, wire_mode::slaac,
                            wire_mode::automatic};

// The address bytes of a numeric IPv4 (4 bytes, canonical form only) or IPv6
// (16 bytes) text.
std::optional<QByteArray> addressBytes(const QString& text, bool ipv6) {
    if (!ipv6) {
        const std::optional<Ipv4Address> address = Ipv4Address::parse(text);
        if (!address)
            return std::nullopt;
        const auto octets = address->octets();
        // The array is copied, so the result does not depend on the local octets. The first octet
        // must come first, since subnet() masks from the front.
        return QByteArray(reinterpret_cast<const char*>(octets.data()), 4);
    }
    std::array<unsigned char, 16> bytes{};
    // inet_pton stops at the first NUL, so without the test for one, "::1" followed by a NUL and
    // other characters would pass as a plain "::1".
    const QByteArray latin = text.toLatin1();
    if (latin.size() != text.size() || latin.contains('\0'))
        return std::nullopt; // non-Latin text cannot be an address
    if (inet_pton(AF_INET6, latin.constData(), bytes.data()) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), 16);
}

// Whether a character may stand in a text shown from the system. Names come
// from outside, where anyone may choose them (a Wi-Fi network's name): control
// and format characters would hide text (U+200B, U+00AD, U+2060), stand for a
// line break (U+0085), or reorder what the screen shows after them (the
// bidirectional controls: "down" reading as "up"), and line and paragraph
// separators would break a value over two lines. The two joiners are format
// characters that written text needs (Persian, the Indic scripts, joined
// emoji); the combining grapheme joiner is invisible like a format character.
bool displayable(char32_t character) {
    switch (QChar::category(character)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return character == 0x200C || character == 0x200D; // zero-width non-joiner, joiner
    default:
        return character != 0x034F; // combining grapheme joiner
    }
}

// A text of 1 to 256 characters, each displayable, or nothing.
std::optional<QString> acceptableText(const QCborValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty() || text.size() > qsizetype{2} * kMaxTextLength)
        return std::nullopt;
    // Characters are code points; a surrogate pair is one character.
    const QList<uint> characters = text.toUcs4();
    if (characters.size() > kMaxTextLength ||
        !std::all_of(characters.begin(), characters.end(),
                     [](uint character) { return displayable(character); }))
        return std::nullopt;
    return text;
}

QString mode(const QCborValue& value) {
    // A mode outside the list, or a value that is no string, becomes the unknown mode, so callers
    // meet only modes they have a name for.
    return value.isString() && kModes.contains(value.toString()) ? value.toString()
                                                                 : QString(wire_mode::unknown);
}

// The numeric addresses of a list, first 32 entries looked at, first occurrence kept.
QStringList addressList(const QCborValue& value) {
    QStringList result;
    if (!value.isArray())
        return result;
    const QCborArray list = value.toArray();
    // The cap applies to entries looked at, not kept: refused and repeated ones use up places too.
    // Repeats are found by text, so "::1" and "0:0:0:0:0:0:0:1" both stay.
    for (qsizetype i = 0; i < std::min<qsizetype>(kMaxListEntries, list.size()); ++i)
        if (const std::optional<QString> ip = numericIP(list.at(i)); ip && !result.contains(*ip))
            result << *ip;
    return result;
}

std::vector<LocalAddress> addresses(const QCborValue& value) {
    std::vector<LocalAddress> result;
    if (!value.isArray())
        return result;
    const QCborArray list = value.toArray();
    for (qsizetype i = 0; i < std::min<qsizetype>(kMaxListEntries, list.size()); ++i) {
        if (!list.at(i).isMap())
            continue;
        const QCborMap map = list.at(i).toMap();
        const std::optional<QString> ip = numericIP(map.value(key::ip));
        if (!ip)
            continue;
        // A prefix that is present but unusable does not fall back to the mask.
        const QCborValue prefix = map.value(key::prefix);
        const QCborValue source =
            prefix.isUndefined() || prefix.isNull() ? map.value(key::mask) : prefix;
        LocalAddress address{*ip, std::nullopt};
        // The address is kept even when this yields nothing; subnet() and mask() then give the
        // unavailable text.
        address.prefix = maskPrefix(source, address.ipv6() ? 128 : 32);
        result.push_back(std::move(address));
    }
    return result;
}

InterfaceDetails interfaceFrom(const QCborMap& map, QString id) {
    InterfaceDetails details;
    // The id stands in for an unusable name, so it has to be read here, before the next statement
    // moves it away.
    details.name = acceptableText(map.value(key::name)).value_or(id);
    details.id = std::move(id);
    details.kind =
        acceptableText(map.value(key::kind)).value_or(QStringLiteral("Type unavailable"));
    details.mode4 = mode(map.value(key::mode4));
    details.mode6 = mode(map.value(key::mode6));
    details.note = acceptableText(map.value(key::note)).value_or(QString());
    // Only a real CBOR true counts; a missing value, a number or a text reads as false.
    details.isDefault = map.value(key::isDefault).isTrue();
    details.up = map.value(key::up).isTrue();
    details.addresses = addresses(map.value(key::addresses));
    details.gateways = addressList(map.value(key::gateways));
    details.dns = addressList(map.value(key::dns));
    details.dhcpServer = numericIP(map.value(key::dhcpServer));
    return details;
}

} // namespace

QString LocalAddress::subnet() const {
    if (!prefix)
        return kUnavailable;
    const bool v6 = ipv6();
    // The zone is cut off because inet_pton does not take one here: "fe80::1%eth0" is masked as
    // "fe80::1".
    std::optional<QByteArray> bytes = addressBytes(ip.section(QLatin1Char('%'), 0, 0), v6);
    if (!bytes)
        throw std::logic_error("a local address holds text that is no address");
    for (int i = 0; i < bytes->size(); ++i) {
        const int bits = *prefix - 8 * i;
        if (bits <= 0)
            (*bytes)[i] = 0;
        else if (bits < 8)
            (*bytes)[i] =
                static_cast<char>(static_cast<unsigned char>((*bytes)[i]) & (0xff << (8 - bits)));
    }
    // The IPv6 size also holds the longest IPv4 text, so one buffer serves both families.
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes->constData(), text, sizeof text);
    return QString::fromLatin1(text) + QLatin1Char('/') + QString::number(*prefix);
}

QString LocalAddress::mask() const {
    if (!prefix)
        return kUnavailable;
    if (ipv6())
        return QLatin1Char('/') + QString::number(*prefix);
    // Zero is handled apart because shifting a 32-bit value by 32 is undefined. Prefix 20 shifts
    // by 12 and gives 255.255.240.0. The prefix must lie within 0 to 32, as maskPrefix() ensures
    // for parsed addresses.
    return Subnet::address(*prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix));
}

std::optional<QString> numericIP(const QCborValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() > kMaxAddressLength)
        return std::nullopt;
    const QStringList pieces = text.split(QLatin1Char('%'));
    if (pieces.size() > 2)
        return std::nullopt;
    static const QRegularExpression zone(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,32}")));
    if (pieces.size() == 2 && !zone.match(pieces[1]).hasMatch())
        return std::nullopt;
    const QString& host = pieces[0];
    // A colon in the host part selects the IPv6 parser; without one the text must be a canonical
    // IPv4 address.
    if (!addressBytes(host, host.contains(QLatin1Char(':'))))
        return std::nullopt;
    // Returned as it came, zone included, so a caller that needs the bytes has to remove the zone
    // first.
    return text;
}

std::optional<int> maskPrefix(const QCborValue& value, int width) {
    if (value.isInteger()) {
        const qint64 n = value.toInteger();
        return n >= 0 && n <= width ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // Leading zeros do not change the number; past them, more than three
    // digits exceed any width, so a long number is refused unconverted.
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(QStringLiteral("0*([0-9]{0,3})([0-9]*)")));
    // "024" leaves "24" in the first group, "000" leaves both groups empty and means 0, and "1234"
    // spills into the second group and is refused. The pattern also matches an empty text, hence
    // the separate test.
    if (const auto number = whole.match(text); !text.isEmpty() && number.hasMatch()) {
        if (!number.capturedView(2).isEmpty())
            return std::nullopt;
        const int n = number.capturedView(1).isEmpty() ? 0 : number.capturedView(1).toInt();
        return n <= width ? std::optional<int>(n) : std::nullopt;
    }
    if (text.size() > kMaxAddressLength)
        return std::nullopt;
    const std::optional<QByteArray> bytes = addressBytes(text, width == 128);
    if (!bytes || bytes->size() * 8 != width)
        return std::nullopt;
    int ones = 0;
    bool zeroSeen = false;
    for (const char byte : *bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((static_cast<unsigned char>(byte) >> bit) & 1) {
                if (zeroSeen)
                    return std::nullopt; // not contiguous
                ++ones;
            } else {
                zeroSeen = true;
            }
        }
    }
    return ones;
}

// A lone map is treated as a list of one. A reply of another type gives an empty snapshot, not an
// error.
NetworkSnapshot parseNetworkSnapshot(const QCborValue& reply) {
    QCborArray list;
    if (reply.isArray())
        list = reply.toArray();
    else if (reply.isMap())
        list.append(reply);
    NetworkSnapshot snapshot;
    QSet<QString> seen;
    for (qsizetype i = 0; i < std::min<qsizetype>(kMaxInterfaces, list.size()); ++i) {
        if (!list.at(i).isMap())
            continue; // still counts towards the cap
        const QCborMap map = list.at(i).toMap();
        const std::optional<QString> id = acceptableText(map.value(key::id));
        // An entry without a usable id is dropped, as no default could identify it. Of entries
        // sharing an id the first wins, so ids are unique in the snapshot.
        if (!id || seen.contains(*id))
            continue;
        seen.insert(*id);
        snapshot.push_back(interfaceFrom(map, *id));
    }
    return snapshot;
}

QCoro::Task<std::optional<NetworkSnapshot>> readNetworkDetails(BinaryMessenger* messenger) {
    if (!messenger)
        co_return std::nullopt;
    const MethodChannel network(messenger, QString(network_channel::name));
    auto asking =
        network.call(network_channel::method::snapshot, QCborValue(nullptr), kSnapshotDeadline);
    const std::optional<MethodResult> answer = co_await asking;
    // No result means the question was not answered with success; an empty snapshot means it was,
    // but held no usable interface. Callers can tell the two apart.
    if (!answer || !answer->isSuccess())
        co_return std::nullopt;
    co_return parseNetworkSnapshot(answer->value);
}

} // namespace vx
