/*
 * Holds the mapping between probe statuses and their texts to its exact wording in both
 * directions. One list names the statuses and a table spells out the text of each; the tests go
 * from status to text, back from text to status, and then try texts and values that belong to no
 * status. The client's own deadline is the exception: it has a text but is refused when read from
 * the wire.
 */
#include "core/probe_status.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace vx;

namespace {

// Written out by hand, so a new status has to be added here and to the table of texts below.
constexpr ProbeStatus kAll[] = {
    ProbeStatus::IcmpReply,
    ProbeStatus::NoIcmpResponse,
    ProbeStatus::Cancelled,
    ProbeStatus::AccessRestricted,
    ProbeStatus::IcmpUnsupported,
    ProbeStatus::SocketPermissionDenied,
    ProbeStatus::ConnectPermissionDenied,
    ProbeStatus::SendPermissionDenied,
    ProbeStatus::ReceivePermissionDenied,
    ProbeStatus::NetworkUnreachable,
    ProbeStatus::ProbeError,
    ProbeStatus::ProbeBusy,
    ProbeStatus::OutOfResources,
    ProbeStatus::DeadlineExceeded,
};

// The words are the ones the screen, the CSV file and the channel carry; an
// older host or a saved file spells them so.
TEST(ProbeStatus, EachStatusHasItsOneText) {
    const std::pair<ProbeStatus, const char*> texts[] = {
        {ProbeStatus::IcmpReply, "ICMP reply"},
        {ProbeStatus::NoIcmpResponse, "No ICMP response"},
        {ProbeStatus::Cancelled, "Cancelled"},
        {ProbeStatus::AccessRestricted, "Access restricted / permission required"},
        {ProbeStatus::IcmpUnsupported, "ICMP unsupported"},
        {ProbeStatus::SocketPermissionDenied, "ICMP socket permission denied"},
        {ProbeStatus::ConnectPermissionDenied, "ICMP connect permission denied"},
        {ProbeStatus::SendPermissionDenied, "ICMP send permission denied"},
        {ProbeStatus::ReceivePermissionDenied, "ICMP receive permission denied"},
        {ProbeStatus::NetworkUnreachable, "Network unreachable"},
        {ProbeStatus::ProbeError, "Probe error"},
        {ProbeStatus::ProbeBusy, "Probe busy"},
        {ProbeStatus::OutOfResources, "Out of system resources"},
        {ProbeStatus::DeadlineExceeded, "Probe deadline exceeded"},
    };
    // Stops the build when a status was added to one list and not to the other; both hold fourteen
    // now.
    static_assert(std::extent_v<decltype(texts)> == std::size(kAll));
    // A set keeps equal texts once, so two statuses with the same text would leave it with fewer
    // than fourteen entries.
    QSet<QString> seen;
    for (const auto& [status, text] : texts) {
        EXPECT_EQ(statusText(status), QString::fromUtf8(text));
        seen.insert(statusText(status));
    }
    EXPECT_EQ(seen.size(), static_cast<qsizetype>(std::size(kAll)))
        << "no two statuses share a text";
}

TEST(ProbeStatus, ReadsBackFromTheWireOnlyTheHostsExactTexts) {
    for (const ProbeStatus status : kAll) {
        SCOPED_TRACE(statusText(status).toStdString());
        // Has a text for the screen and the file, but a host that sends it must not be believed,
        // so the way back gives nothing.
        if (status == ProbeStatus::DeadlineExceeded) {
            EXPECT_FALSE(isWireStatus(status))
                << "the client's own deadline never comes from a host";
            EXPECT_EQ(statusFromWire(statusText(status)), std::nullopt);
        } else {
            EXPECT_TRUE(isWireStatus(status));
            EXPECT_EQ(statusFromWire(statusText(status)), status) << "text and back";
        }
    }
    // Near misses, mostly: other letter case, added or doubled spaces, a line end, a no-break
    // space, a trailing NUL, a mere prefix. Matching is exact, so a text that was trimmed or
    // folded before the lookup would wrongly pass here.
    const QString unknown[] = {
        QStringLiteral("icmp reply"),
        QStringLiteral("ICMP reply "),
        QStringLiteral(" ICMP reply"),
        QStringLiteral("ICMP  reply"),
        QStringLiteral("ICMP reply\n"),
        QStringLiteral("ICMP\u00A0reply"),
        QStringLiteral("ICMP reply") + QChar(u'\0'),
        QStringLiteral(""),
        QStringLiteral("ICMP"),
        QStringLiteral("Host unreachable"),
        QStringLiteral("0"),
        QString(),
    };
    for (const QString& text : unknown)
        EXPECT_EQ(statusFromWire(text), std::nullopt) << text.toStdString();
}

TEST(ProbeStatus, AValueOutsideTheTableIsAFaultNotAText) {
    // No status has these values. One lies above the table and one below it, so a check of the
    // upper end alone is not enough.
    EXPECT_THROW(statusText(static_cast<ProbeStatus>(99)), std::logic_error);
    EXPECT_THROW(statusText(static_cast<ProbeStatus>(-1)), std::logic_error);
}

} // namespace
