/*
 * Pins down which subnet and probe target texts are accepted, what they are turned into, and which
 * of four messages a refused text gives. Accepted subnets are checked through their canonical text
 * and their host list. Refusals go through failureOf, which turns the thrown FormatError into its
 * message so that a table can compare it. The message constants are the exact wording expected
 * from the parser, so a change of wording there has to be made here too.
 */
#include "core/probe_target.h"
#include "core/subnet.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

const QString kSyntax = QStringLiteral("Enter an IPv4 subnet, for example 192.168.1.0/24.");
const QString kRange =
    QStringLiteral("Use valid IPv4 octets and a prefix from /22 to /32 (up to 1,022 hosts).");
const QString kRefused =
    QStringLiteral("Unspecified, multicast, reserved and link-local ranges are not supported.");
const QString kCanonical = QStringLiteral("Probe target must be canonical numeric IPv4.");

// Returns the message of a FormatError, or an empty string when the action did not throw, so an
// empty expectation means "accepted". Any other exception type passes through and fails the test.
QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FormatError& error) {
        return error.message();
    }
    return {};
}

struct Accepted {
    const char* text;
    const char* canonical;
    int count;
    const char* first;
    const char* last;
};

TEST(Subnet, AcceptedTextsGiveTheirBlockAndHosts) {
    const Accepted cases[] = {
        {"  192.168.1.77/24 \t", "192.168.1.0/24", 254, "192.168.1.1", "192.168.1.254"},
        {"10.0.0.0/22", "10.0.0.0/22", 1022, "10.0.0.1", "10.0.3.254"},
        {"10.0.0.7/31", "10.0.0.6/31", 2, "10.0.0.6", "10.0.0.7"},
        {"10.0.0.7/32", "10.0.0.7/32", 1, "10.0.0.7", "10.0.0.7"},
        {"10.0.0.5/30", "10.0.0.4/30", 2, "10.0.0.5", "10.0.0.6"},
        {"192.168.001.0/24", "192.168.1.0/24", 254, "192.168.1.1", "192.168.1.254"},
        {"1.0.0.0/24", "1.0.0.0/24", 254, "1.0.0.1", "1.0.0.254"},
        {"169.253.252.0/22", "169.253.252.0/22", 1022, "169.253.252.1", "169.253.255.254"},
        {"223.255.255.0/24", "223.255.255.0/24", 254, "223.255.255.1", "223.255.255.254"},
        {"127.0.0.0/24", "127.0.0.0/24", 254, "127.0.0.1", "127.0.0.254"},
        {"223.255.255.255/32", "223.255.255.255/32", 1, "223.255.255.255", "223.255.255.255"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.text);
        const Subnet subnet = Subnet::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(subnet.canonical(), QString::fromLatin1(c.canonical));
        const QStringList hosts = subnet.hosts();
        // An assertion that ends the test here, because first() and last() below must not be
        // called on an empty list.
        ASSERT_EQ(hosts.size(), c.count);
        EXPECT_EQ(subnet.hostCount(), c.count);
        EXPECT_EQ(hosts.first(), QString::fromLatin1(c.first));
        EXPECT_EQ(hosts.last(), QString::fromLatin1(c.last));
        for (qsizetype i = 1; i < hosts.size(); ++i)
            ASSERT_EQ(Subnet::parse(hosts[i] + "/32").network(),
                      Subnet::parse(hosts[i - 1] + "/32").network() + 1);
    }
}

TEST(Subnet, RefusedTextsGiveTheirMessage) {
    // A prefix of two digits that is out of bounds gives the range message, while one of three
    // digits, /100 or /024, already fails as syntax.
    const std::pair<const char*, const QString*> cases[] = {
        {"10.0.0.0/21", &kRange},
        {"10.0.0.0/33", &kRange},
        {"256.1.1.0/24", &kRange},
        {"10.0.0.0/100", &kSyntax},
        {"10.0.0.0", &kSyntax},
        {"10.0.0/24", &kSyntax},
        {"", &kSyntax},
        {"10.0.0.0 /24", &kSyntax},
        {"+10.0.0.0/24", &kSyntax},
        {"10.0.0.0/24/24", &kSyntax},
        {"1０.0.0.0/24", &kSyntax}, // a non-ASCII digit
        {"10.0.0.0/24\n10.0.0.0/24", &kSyntax},
        {"010.0.0.0/024", &kSyntax},
        {"0.0.0.0/24", &kRefused},
        {"0.255.255.0/24", &kRefused},
        {"169.254.1.0/24", &kRefused},
        {"224.0.0.0/24", &kRefused},
        {"255.255.255.255/32", &kRefused},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // Decoded as UTF-8 because one case holds a full-width digit; Latin-1 would split it into
        // three unrelated characters.
        EXPECT_EQ(failureOf([t = text] { Subnet::parse(QString::fromUtf8(t)); }), *message);
    }
    // A block ending exactly at the link-local start is refused; one just past it is not.
    EXPECT_EQ(failureOf([] { Subnet::parse(QStringLiteral("169.254.255.0/24")); }), kRefused);
    EXPECT_NO_THROW(Subnet::parse(QStringLiteral("169.255.0.0/24")));
}

TEST(Subnet, AddressWritesAnyNumberAsADottedQuad) {
    // The highest byte is written first: 0x0A000009 splits into 0A, 00, 00 and 09, which reads
    // 10.0.0.9.
    EXPECT_EQ(Subnet::address(0), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(Subnet::address(0xFFFFFF00u), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(Subnet::address(0x0A000009u), QStringLiteral("10.0.0.9"));
}

TEST(ValidateProbeTarget, AcceptsOnlyCanonicalAddressesOutsideRefusedRanges) {
    // Stricter than Subnet::parse: padded octets and outer blanks, which a subnet text may have,
    // are refused here as not canonical, and a prefix is a syntax error.
    const std::pair<const char*, QString> cases[] = {
        {"10.0.0.1", QString()},    {"127.0.0.1", QString()},  {"223.255.255.255", QString()},
        {"010.0.0.1", kCanonical},  {"10.0.0.1 ", kCanonical}, {" 10.0.0.1", kCanonical},
        {"169.254.3.4", kRefused},  {"224.0.0.1", kRefused},   {"0.1.2.3", kRefused},
        {"printer.local", kSyntax}, {"10.0.0.1/32", kSyntax},  {"300.0.0.1", kRange},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureOf([t = text] { validateProbeTarget(QString::fromLatin1(t)); }), message);
    }
}

} // namespace
