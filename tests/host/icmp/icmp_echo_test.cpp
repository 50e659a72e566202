/*
 * Checks how an echo request is built, how its reply is recognised, how error codes become status
 * texts and how a probe ends early. replyTo turns a built request into a matching reply, and
 * ipv4Header supplies the prefix that may stand before it. withChecksum repairs a message after a
 * byte was changed, so such a row is refused for that byte and not for its sum; the bad checksum
 * row skips the repair.
 */
#include "host/icmp/icmp_echo.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace vx::host;

namespace {

// Takes ints because a value such as 0xFF in a braced list of signed chars would be a narrowing
// error.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

// The message may already carry a checksum, as in replyTo, so putChecksum must not count the old
// value into the new sum.
QByteArray withChecksum(QByteArray message) {
    putChecksum(message);
    return message;
}

// The reply the target would send: type 0, same body, fresh checksum.
QByteArray replyTo(const QByteArray& request) {
    QByteArray reply = request;
    reply[0] = 0;
    return withChecksum(reply);
}

// Byte 0 holds version 4 in the high half and the length in 32-bit words in the low half: 5 gives
// 0x45 and 20 bytes. Byte 9 is the protocol. The rest stays zero, total length included, so a row
// with this header passes only if those fields are not checked.
QByteArray ipv4Header(int lengthWords, int protocol = 1) {
    QByteArray header(qsizetype{lengthWords} * 4, '\0');
    header[0] = static_cast<char>(0x40 | lengthWords);
    header[9] = static_cast<char>(protocol);
    return header;
}

TEST(InternetChecksum, SumsFoldsAndComplements) {
    // Three bytes, traced: 0x1234 + 0x5600 = 0x6834, complement 0x97CB. The 4096 bytes make 2048
    // words of 0xFFFF, sum 0x7FFF800, which folds as 0x7FF + 0xF800 = 0xFFFF, complement 0.
    const std::pair<QByteArray, quint16> cases[] = {
        {QByteArray(), 0xFFFF},
        {bytes({0x00, 0x01}), 0xFFFE},
        {bytes({0xAB}), static_cast<quint16>(~0xAB00)}, // odd byte is the high byte
        {bytes({0x12, 0x34, 0x56}), static_cast<quint16>(~(0x1234 + 0x5600))},
        {bytes({0xFF, 0xFF, 0x00, 0x01}), 0xFFFE}, // 0x10000 folds to 0x0001
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0x0000},
        {QByteArray(4096, '\xFF'), 0x0000}, // many carries
    };
    for (const auto& [data, expected] : cases)
        EXPECT_EQ(internetChecksum(data), expected) << data.toHex().left(16).toStdString();
}

TEST(EchoRequest, IsTwentyFourRandomBytesWithTypeCodeAndChecksum) {
    const QByteArray a = buildEchoRequest();
    const QByteArray b = buildEchoRequest();
    ASSERT_EQ(a.size(), 24);
    EXPECT_EQ(a[0], 8);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(internetChecksum(a), 0) << "a correct packet sums to 0";
    // Skips type, code and checksum, the first four bytes, which say nothing about the randomness
    // of the fields themselves.
    EXPECT_NE(a.mid(4), b.mid(4)) << "identifier, sequence and payload are random";
}

TEST(AwaitedReply, AcceptsTheReplyInBothDeliveryStylesAndRefusesForeignDatagrams) {
    const QByteArray request = buildEchoRequest();
    const QByteArray reply = replyTo(request);

    // Linux ping sockets put their own identifier into the request, so a reply may differ from the
    // built request in bytes 4 and 5 and must still be accepted.
    QByteArray newIdentifier = reply;
    newIdentifier[4] = static_cast<char>(reply[4] ^ 0x5A);
    newIdentifier = withChecksum(newIdentifier);

    QByteArray echoRequest = withChecksum(request);
    QByteArray nonZeroCode = reply;
    nonZeroCode[1] = 1;
    nonZeroCode = withChecksum(nonZeroCode);
    QByteArray badChecksum = reply;
    badChecksum[3] = static_cast<char>(badChecksum[3] ^ 1);
    QByteArray changedPayload = reply;
    changedPayload[20] = static_cast<char>(changedPayload[20] ^ 1);
    changedPayload = withChecksum(changedPayload);
    QByteArray changedSequence = reply;
    changedSequence[7] = static_cast<char>(changedSequence[7] ^ 1);
    changedSequence = withChecksum(changedSequence);
    // Two zero bytes add nothing to the sum, so only the size of 26 can refuse this one.
    QByteArray longer = reply + QByteArray(2, '\0');
    longer = withChecksum(longer);

    const std::tuple<const char*, QByteArray, bool> cases[] = {
        {"reply without header (Linux)", reply, true},
        {"reply after a 20-byte IPv4 header", ipv4Header(5) + reply, true},
        {"reply after a 24-byte IPv4 header", ipv4Header(6) + reply, true},
        {"changed identifier", newIdentifier, true},
        {"shorter", reply.left(23), false},
        {"longer", longer, false},
        {"header plus wrong length", ipv4Header(5) + reply.left(20), false},
        {"echo request", echoRequest, false},
        {"non-zero code", nonZeroCode, false},
        {"bad checksum", badChecksum, false},
        {"changed payload byte", changedPayload, false},
        {"changed sequence number", changedSequence, false},
        {"header length below 5", ipv4Header(5).replace(0, 1, bytes({0x44})) + reply, false},
        {"protocol not ICMP", ipv4Header(5, 17) + reply, false},
        {"empty", QByteArray(), false},
    };
    for (const auto& [what, datagram, expected] : cases)
        EXPECT_EQ(isAwaitedReply(datagram, request), expected) << what;
}

TEST(StatusForError, ClassifiesEveryListedCodeByStep) {
    const std::tuple<int, EchoStep, const char*> cases[] = {
        {EPERM, EchoStep::Socket, "ICMP socket permission denied"},
        {EACCES, EchoStep::Socket, "ICMP socket permission denied"},
        {EPERM, EchoStep::Connect, "ICMP connect permission denied"},
        {EACCES, EchoStep::Send, "ICMP send permission denied"},
        {EPERM, EchoStep::Receive, "ICMP receive permission denied"},
        {EPROTONOSUPPORT, EchoStep::Socket, "ICMP unsupported"},
        {ESOCKTNOSUPPORT, EchoStep::Socket, "ICMP unsupported"},
        {EAFNOSUPPORT, EchoStep::Connect, "ICMP unsupported"},
        {ENETUNREACH, EchoStep::Send, "Network unreachable"},
        {ECONNREFUSED, EchoStep::Receive, "Network unreachable"},
        {EHOSTUNREACH, EchoStep::Connect, "Network unreachable"},
        {EMFILE, EchoStep::Socket, "Out of system resources"},
        {ENFILE, EchoStep::Socket, "Out of system resources"},
        {ENOBUFS, EchoStep::Send, "Out of system resources"},
        {ENOMEM, EchoStep::Socket, "Out of system resources"},
        {EINVAL, EchoStep::Socket, "Probe error"},
        {0, EchoStep::Receive, "Probe error"},
    };
    for (const auto& [code, step, status] : cases)
        EXPECT_EQ(statusText(statusForError(code, step)), QString::fromLatin1(status))
            << code << " " << static_cast<int>(step);
}

TEST(EchoProbe, StopsBeforeAnySocketWhenCancelledOrNotAnAddress) {
    // Starts with a value so that the checks below prove the probe clears an old time.
    std::optional<double> rtt = 5.0;
    ProbeCancellation cancelled;
    cancelled.cancel();
    EXPECT_EQ(statusText(echoProbe(QStringLiteral("127.0.0.1"), cancelled, rtt)),
              QStringLiteral("Cancelled"));
    EXPECT_FALSE(rtt.has_value());

    ProbeCancellation open;
    // "::1" is a valid IPv6 address but refused, and "1.2.3" is refused although inet_aton would
    // take it.
    for (const char* target : {"printer.local", "", "1.2.3", "::1", "1.2.3.4.5"}) {
        rtt = 5.0;
        EXPECT_EQ(statusText(echoProbe(QString::fromLatin1(target), open, rtt)),
                  QStringLiteral("Probe error"))
            << target;
        EXPECT_FALSE(rtt.has_value());
    }
}

} // namespace
