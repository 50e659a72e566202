/*
 * Turns dotted text into a 32-bit number and back. A single left-to-right scan in read() finds
 * both the number and the fault; parse() accepts only a reading without a fault, so toString()
 * gives back exactly the text it took.
 */
#include "core/ipv4_address.h"

namespace vx {

Ipv4Address::Reading Ipv4Address::read(QStringView text) {
    std::uint32_t value = 0;
    bool aboveRange = false;
    bool leadingZero = false;
    qsizetype at = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (at >= text.size() || text[at] != QLatin1Char('.'))
                return {Fault::NotDottedQuad, std::nullopt};
            ++at;
        }
        const qsizetype start = at;
        int octet = 0;
        // Only '0' to '9': QChar::isDigit() would also take other scripts' digits.
        while (at < text.size() && at - start < 4 && text[at] >= QLatin1Char('0') &&
               text[at] <= QLatin1Char('9'))
            octet = octet * 10 + (text[at++].unicode() - u'0');
        const qsizetype digits = at - start;
        // The loop stops after four digits, enough to show that the group is too long while octet
        // stays far from overflow.
        if (digits < 1 || digits > 3)
            return {Fault::NotDottedQuad, std::nullopt};
        // Only noted here, since a syntax fault further on wins: 300.1.1 is NotDottedQuad, not
        // OctetAbove255.
        aboveRange = aboveRange || octet > 255;
        leadingZero = leadingZero || (digits > 1 && text[start] == QLatin1Char('0'));
        value = value << 8 | static_cast<std::uint32_t>(octet & 0xFF);
    }
    if (at != text.size())
        return {Fault::NotDottedQuad, std::nullopt};
    if (aboveRange)
        return {Fault::OctetAbove255, std::nullopt};
    return {leadingZero ? Fault::LeadingZero : Fault::None, value};
}

std::optional<Ipv4Address> Ipv4Address::parse(QStringView text) {
    const Reading reading = read(text);
    if (reading.fault != Fault::None)
        return std::nullopt;
    return Ipv4Address(*reading.value);
}

QString Ipv4Address::toString() const {
    const auto o = octets();
    return QStringLiteral("%1.%2.%3.%4").arg(o[0]).arg(o[1]).arg(o[2]).arg(o[3]);
}

} // namespace vx
