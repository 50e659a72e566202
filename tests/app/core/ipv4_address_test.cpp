/*
 * Checks how address texts become 32-bit numbers and back, and how those numbers are ordered and
 * classed as private. The first test runs one table through both read() and parse(): read()
 * reports a fault and, for a leading zero, the value as well, while parse() gives an address just
 * for the rows without a fault. Those parsed addresses are written out again and compared with the
 * input. The other two tests start from numbers or octets, so they do not depend on the reading of
 * text.
 */
#include "core/ipv4_address.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vx;

namespace {

using Fault = Ipv4Address::Fault;

QString withNul(const char* before, const char* after) {
    return QString::fromLatin1(before) + QChar(u'\0') + QString::fromLatin1(after);
}

// Every text the app reads as an address goes through read() or parse(); these
// are the cases the hand-written checks it replaced already agreed on.
TEST(Ipv4Address, ReadsOnlyFourGroupsOfAsciiDigits) {
    const struct {
        const char* what;
        QString text;
        // Where two faults could apply, the table fixes which is reported: in 1.2.3.0004 the
        // fourth digit makes the group malformed before its zeros count. The digits 4294967297 are
        // 2^32 + 1, which would wrap round to 1 in 32 bits and pass for an octet.
        Fault fault;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"canonical", "192.168.1.7", Fault::None, 0xC0A80107u},
        {"all zero", "0.0.0.0", Fault::None, 0u},
        {"all ones", "255.255.255.255", Fault::None, 0xFFFFFFFFu},
        {"a lone zero per group is canonical", "10.0.0.0", Fault::None, 0x0A000000u},
        {"leading zero, read as decimal not octal", "010.0.0.1", Fault::LeadingZero, 0x0A000001u},
        {"zero-padded to three", "192.168.001.010", Fault::LeadingZero, 0xC0A8010Au},
        {"00 is a leading zero", "00.1.2.3", Fault::LeadingZero, 0x00010203u},
        {"octet 256", "256.1.1.1", Fault::OctetAbove255, std::nullopt},
        {"octet 999", "1.2.3.999", Fault::OctetAbove255, std::nullopt},
        {"overflow beats a leading zero", "01.2.3.256", Fault::OctetAbove255, std::nullopt},
        {"four digits", "1.2.3.0004", Fault::NotDottedQuad, std::nullopt},
        {"a 32-bit overflow in one group", "4294967297.0.0.1", Fault::NotDottedQuad, std::nullopt},
        {"empty", "", Fault::NotDottedQuad, std::nullopt},
        {"three groups", "10.0.0", Fault::NotDottedQuad, std::nullopt},
        {"five groups", "1.2.3.4.5", Fault::NotDottedQuad, std::nullopt},
        {"trailing dot", "1.2.3.4.", Fault::NotDottedQuad, std::nullopt},
        {"leading dot", ".1.2.3.4", Fault::NotDottedQuad, std::nullopt},
        {"empty group", "1..2.3", Fault::NotDottedQuad, std::nullopt},
        {"leading blank", " 1.2.3.4", Fault::NotDottedQuad, std::nullopt},
        {"trailing blank", "1.2.3.4 ", Fault::NotDottedQuad, std::nullopt},
        {"trailing line feed", "10.0.0.1\n", Fault::NotDottedQuad, std::nullopt},
        {"blank inside", "1.2. 3.4", Fault::NotDottedQuad, std::nullopt},
        {"plus sign", "+1.2.3.4", Fault::NotDottedQuad, std::nullopt},
        {"minus sign", "10.0.0.-1", Fault::NotDottedQuad, std::nullopt},
        {"hexadecimal", "0x7f.0.0.1", Fault::NotDottedQuad, std::nullopt},
        {"inet_aton shorthand", "127.1", Fault::NotDottedQuad, std::nullopt},
        {"a prefix after it", "10.0.0.1/24", Fault::NotDottedQuad, std::nullopt},
        {"a zone after it", "10.0.0.1%en0", Fault::NotDottedQuad, std::nullopt},
        {"IPv6", "::1", Fault::NotDottedQuad, std::nullopt},
        {"a name", "printer.local", Fault::NotDottedQuad, std::nullopt},
        {"NUL after the address", withNul("1.2.3.4", ""), Fault::NotDottedQuad, std::nullopt},
        {"NUL then more digits", withNul("1.2.3.4", "5"), Fault::NotDottedQuad, std::nullopt},
        {"NUL inside a group", withNul("1.2.3", "4"), Fault::NotDottedQuad, std::nullopt},
        {"Arabic-Indic digit four", QStringLiteral("1.2.3.\u0664"), Fault::NotDottedQuad,
         std::nullopt},
        {"fullwidth digit one", QStringLiteral("\uFF11.2.3.4"), Fault::NotDottedQuad, std::nullopt},
        {"superscript two", QStringLiteral("1.\u00B2.3.4"), Fault::NotDottedQuad, std::nullopt},
        {"fullwidth full stop", QStringLiteral("1\uFF0E2.3.4"), Fault::NotDottedQuad, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ipv4Address::Reading reading = Ipv4Address::read(c.text);
        EXPECT_EQ(reading.fault, c.fault);
        EXPECT_EQ(reading.value, c.value);
        // parse() is the canonical form alone.
        const std::optional<Ipv4Address> parsed = Ipv4Address::parse(c.text);
        // A mismatch ends the whole test here, which guards the dereference of c.value below: past
        // this line a parsed address means Fault::None, and the rows with that fault carry a
        // value.
        ASSERT_EQ(parsed.has_value(), c.fault == Fault::None);
        if (parsed) {
            EXPECT_EQ(parsed->value(), *c.value);
            EXPECT_EQ(parsed->toString(), c.text) << "canonical text reads back to itself";
        }
    }
}

TEST(Ipv4Address, WritesCanonicalTextAndOrdersNumerically) {
    EXPECT_EQ(Ipv4Address(0xC0A80107u).toString(), QStringLiteral("192.168.1.7"));
    EXPECT_EQ(Ipv4Address(0u).toString(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(Ipv4Address(0xFFFFFFFFu).toString(), QStringLiteral("255.255.255.255"));
    EXPECT_EQ(Ipv4Address(10, 0, 0, 9).value(), 0x0A000009u);
    // The most significant byte comes first, so 0x0A gives 10 and 0x0D gives 13. The extra
    // parentheses keep the commas of the array type and its list from splitting the macro's
    // arguments.
    EXPECT_EQ(Ipv4Address(0x0A0B0C0Du).octets(), (std::array<std::uint8_t, 4>{10, 11, 12, 13}));
    // Not as texts: 10.0.0.9 comes before 10.0.0.10.
    EXPECT_LT(Ipv4Address(10, 0, 0, 9), Ipv4Address(10, 0, 0, 10));
    EXPECT_LT(Ipv4Address(9, 255, 255, 255), Ipv4Address(10, 0, 0, 0));
}

TEST(Ipv4Address, PrivateRangesAtTheirEdges) {
    const struct {
        Ipv4Address address;
        bool isPrivate;
    } cases[] = {
        {{9, 255, 255, 255}, false}, {{10, 0, 0, 0}, true},        {{10, 255, 255, 255}, true},
        {{11, 0, 0, 0}, false},      {{172, 15, 255, 255}, false}, {{172, 16, 0, 0}, true},
        {{172, 31, 255, 255}, true}, {{172, 32, 0, 0}, false},     {{192, 167, 255, 255}, false},
        {{192, 168, 0, 0}, true},    {{192, 168, 255, 255}, true}, {{192, 169, 0, 0}, false},
        {{100, 64, 0, 1}, false},    {{169, 254, 1, 1}, false},    {{127, 0, 0, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.address.isPrivate(), c.isPrivate) << c.address.toString().toStdString();
}

} // namespace
