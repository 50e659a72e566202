/*
 * Checks a typed subnet and turns it into the addresses to probe. parse() tests the syntax first,
 * then the octets and prefix, then the refused ranges, and throws FormatError with the message of
 * the first test that fails. The other methods rely on what it leaves: a prefix from 22 to 32 and
 * a network number with its host bits cleared.
 */
#include "core/subnet.h"

#include "core/ipv4_address.h"

#include <algorithm>

namespace vx {
namespace {

const QString kSyntaxMessage = QStringLiteral("Enter an IPv4 subnet, for example 192.168.1.0/24.");
const QString kRangeMessage =
    QStringLiteral("Use valid IPv4 octets and a prefix from /22 to /32 (up to 1,022 hosts).");
const QString kRefusedMessage =
    QStringLiteral("Unspecified, multicast, reserved and link-local ranges are not supported.");

constexpr std::uint64_t kMulticastStart = 0xE0000000u; // 224.0.0.0
constexpr std::uint64_t kFirstUsable = 0x01000000u;    // 1.0.0.0
constexpr std::uint64_t kLinkLocalStart = 0xA9FE0000u; // 169.254.0.0
constexpr std::uint64_t kLinkLocalEnd = 0xA9FEFFFFu;   // 169.254.255.255

// A /24 gives 256 addresses and a /32 gives 1.
std::uint64_t blockSize(int prefix) {
    return std::uint64_t{1} << (32 - prefix);
}

} // namespace

Subnet Subnet::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    const qsizetype slash = trimmed.indexOf(QLatin1Char('/'));
    const QStringView prefixText =
        slash < 0 ? QStringView() : QStringView(trimmed).sliced(slash + 1);
    const bool prefixDigits = (prefixText.size() == 1 || prefixText.size() == 2) &&
                              std::all_of(prefixText.begin(), prefixText.end(), [](QChar c) {
                                  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                              });
    // Leading zeros are allowed in the field and read as decimal.
    const Ipv4Address::Reading address =
        Ipv4Address::read(slash < 0 ? QStringView() : QStringView(trimmed).first(slash));
    if (!prefixDigits || address.fault == Ipv4Address::Fault::NotDottedQuad)
        throw FormatError(kSyntaxMessage);
    if (address.fault == Ipv4Address::Fault::OctetAbove255)
        throw FormatError(kRangeMessage);

    // Only None and LeadingZero get this far, and read() fills in the value for both.
    const std::uint32_t value = *address.value;
    const int prefix = prefixText.toInt();
    if (prefix < 22 || prefix > 32)
        throw FormatError(kRangeMessage);

    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    const std::uint32_t network = value & mask;
    const std::uint64_t last = std::uint64_t{network} + blockSize(prefix) - 1;
    if (network < kFirstUsable || last >= kMulticastStart ||
        (network <= kLinkLocalEnd && last >= kLinkLocalStart))
        throw FormatError(kRefusedMessage);
    return Subnet(network, prefix);
}

QString Subnet::address(std::uint32_t value) {
    return Ipv4Address(value).toString();
}

QString Subnet::canonical() const {
    return address(m_network) + QLatin1Char('/') + QString::number(m_prefix);
}

int Subnet::hostCount() const {
    // Larger blocks leave out their first and last address, so a /24 has 254 hosts. A /31 keeps
    // both addresses and a /32 its only one, as subtracting two would leave nothing to probe.
    return m_prefix >= 31 ? static_cast<int>(blockSize(m_prefix))
                          : static_cast<int>(blockSize(m_prefix) - 2);
}

QStringList Subnet::hosts() const {
    const std::uint32_t first = m_prefix >= 31 ? m_network : m_network + 1;
    const int count = hostCount();
    QStringList result;
    result.reserve(count);
    for (int i = 0; i < count; ++i)
        result << address(first + static_cast<std::uint32_t>(i));
    return result;
}

} // namespace vx
