// The netlink parser on crafted receive buffers.
#include "host/network/netlink_dump.h"
#include "qt_printers.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unistd.h>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

using namespace vx::host::netlink;

namespace {

// The number our own request would carry; messages with another one belong to someone else's
// request and are skipped.
constexpr unsigned kSequence = 7;

// Netlink places each message and attribute on a 4-byte boundary. The filler is not counted in the
// header's length: 9 bytes of attribute stay 9 in the header but take 12 in the buffer.
QByteArray padded(QByteArray bytes) {
    bytes.append(QByteArray(NLMSG_ALIGN(bytes.size()) - bytes.size(), '\0'));
    return bytes;
}

// Copies the object as it lies in memory, which suits netlink because its headers and numbers are
// in host byte order. T must be trivially copyable.
template <typename T> QByteArray raw(const T& value) {
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// lengthDelta changes only the length the header claims, never the data. A 4-byte address has
// length 8; with a delta of 40 the header claims 48 while 8 bytes are there.
QByteArray attribute(unsigned short type, const QByteArray& data, int lengthDelta = 0) {
    const rtattr header{static_cast<unsigned short>(RTA_LENGTH(data.size()) + lengthDelta), type};
    return padded(raw(header) + data);
}

// The claimed length is the 16-byte header plus the payload plus lengthDelta, without padding. As
// in attribute(), the delta makes the header lie about bytes that stay as they are.
QByteArray message(unsigned short type, const QByteArray& payload, unsigned sequence = kSequence,
                   unsigned short flags = NLM_F_MULTI, int lengthDelta = 0) {
    const nlmsghdr header{static_cast<quint32>(NLMSG_LENGTH(payload.size()) + lengthDelta), type,
                          flags, sequence, 0};
    return padded(raw(header) + payload);
}

QByteArray linkMessage(int index, const QByteArray& nameAttribute, unsigned sequence = kSequence) {
    ifinfomsg info{};
    info.ifi_index = index;
    info.ifi_flags = IFF_UP | IFF_RUNNING;
    info.ifi_type = 1;
    return message(RTM_NEWLINK, raw(info) + nameAttribute, sequence);
}

// The terminating zero is part of the attribute, hence the + 1; the parser refuses a name without
// it.
QByteArray name(const char* text) {
    return attribute(IFLA_IFNAME, QByteArray(text, int(strlen(text)) + 1));
}

// The family decides how wide an address must be, so the 4 bytes of kLocal under AF_INET6 make a
// mismatch.
QByteArray addressMessage(const QByteArray& attributes, int family = AF_INET) {
    ifaddrmsg info{};
    info.ifa_family = family;
    info.ifa_prefixlen = 24;
    info.ifa_index = 2;
    info.ifa_flags = IFA_F_PERMANENT;
    return message(RTM_NEWADDR, raw(info) + attributes);
}

// The length is given explicitly because the bytes contain zeros, at which a plain C string would
// end.
const QByteArray kLocal = attribute(IFA_LOCAL, QByteArray("\x0a\x00\x00\x05", 4));
// The end message carries a status: 0 is success, a negative errno means the kernel gave up on the
// dump.
const QByteArray kDone = message(NLMSG_DONE, raw(0));

struct Case {
    const char* what;
    QByteArray buffer;
    QStringList links;
    QStringList addresses;
    // The flags are independent: a dump ended by the kernel with an error is both done and failed,
    // and an interrupted one is done but may be inconsistent.
    bool done, failed, interrupted;
};

// Damage is contained at the level where it occurs. A wrong message length hides where the next
// message starts, so parsing stops as failed and keeps what it had. A wrong attribute length costs
// only its own message, since that message's length still leads to the next.
TEST(NetlinkDump, TrustsNoLengthInTheBuffer) {
    // Cutting 6 bytes off the end leaves 14 of the 20 bytes of the end message, less than a
    // header, so the two messages before it survive.
    const QByteArray whole = linkMessage(2, name("eth0")) + addressMessage(kLocal) + kDone;
    // All zero, which matters when the length is lowered by a header: 32 - 16 leaves 16, so the
    // next message is read from these zeros, and its length of 0 is below a header.
    ifinfomsg info{};
    const std::vector<Case> cases = {
        {"a whole dump", whole, {"eth0"}, {"10.0.0.5"}, true, false, false},
        {"a header cut short", whole.left(10), {}, {}, false, true, false},
        {"a message cut short keeps what came before",
         whole.left(whole.size() - 6),
         {"eth0"},
         {"10.0.0.5"},
         false,
         true,
         false},
        {"a message length past the end",
         message(RTM_NEWLINK, raw(info), kSequence, NLM_F_MULTI, 64) + kDone,
         {},
         {},
         false,
         true,
         false},
        {"a message length below a header",
         message(RTM_NEWLINK, raw(info), kSequence, NLM_F_MULTI, -NLMSG_HDRLEN) + kDone,
         {},
         {},
         false,
         true,
         false},
        {"an attribute length past the end drops its message only",
         addressMessage(attribute(IFA_LOCAL, QByteArray(4, '\x01'), 40)) + addressMessage(kLocal) +
             kDone,
         {},
         {"10.0.0.5"},
         true,
         false,
         false},
        {"a zero-length attribute drops its message only",
         addressMessage(QByteArray(4, '\0') + kLocal) + linkMessage(3, name("wlan0")) + kDone,
         {"wlan0"},
         {},
         true,
         false,
         false},
        {"an empty address attribute is no address",
         addressMessage(attribute(IFA_LOCAL, {})) + kDone,
         {},
         {},
         true,
         false,
         false},
        {"an address of the wrong width is no address",
         addressMessage(attribute(IFA_LOCAL, QByteArray(3, '\x01'))) +
             addressMessage(kLocal, AF_INET6) + kDone,
         {},
         {},
         true,
         false,
         false},
        {"a name without its end is no name",
         linkMessage(2, attribute(IFLA_IFNAME, "eth0")) + kDone,
         {},
         {},
         true,
         false,
         false},
        {"a payload shorter than its header",
         message(RTM_NEWADDR, QByteArray(3, '\0')) + kDone,
         {},
         {},
         true,
         false,
         false},
        {"another sequence is not ours",
         linkMessage(2, name("eth0"), kSequence + 1) + kDone,
         {},
         {},
         true,
         false,
         false},
        {"an interrupted dump",
         linkMessage(2, name("eth0")) +
             message(NLMSG_DONE, raw(0), kSequence, NLM_F_MULTI | NLM_F_DUMP_INTR),
         {"eth0"},
         {},
         true,
         false,
         true},
        {"a dump the kernel ends with an error",
         linkMessage(2, name("eth0")) + message(NLMSG_DONE, raw(-EINVAL)),
         {"eth0"},
         {},
         true,
         true,
         false},
        {"an error answer",
         message(NLMSG_ERROR, raw(nlmsgerr{-EBUSY, {}})) + linkMessage(2, name("eth0")),
         {},
         {},
         true,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // takeMessages adds to the dump it is given, so each row needs a new one.
        Dump dump;
        takeMessages(std::as_bytes(std::span(c.buffer.constData(), c.buffer.size())), kSequence,
                     dump);
        QStringList links, addresses;
        for (const Link& l : dump.links)
            links << l.name;
        for (const Address& a : dump.addresses)
            addresses << a.address;
        // In the row with an error answer the link stands after the error and must not be taken:
        // the dump has already ended there.
        EXPECT_EQ(links, c.links);
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(dump.done, c.done);
        EXPECT_EQ(dump.failed, c.failed);
        EXPECT_EQ(dump.interrupted, c.interrupted);
    }
}

TEST(NetlinkDump, TakesTheLinkAPortBelongsTo) {
    // The second link has no master attribute and must give 0, not the 9 of the link before it.
    const QByteArray port =
        linkMessage(3, name("veth0") + attribute(IFLA_MASTER, raw(quint32{9}))) +
        linkMessage(4, name("eth0")) + kDone;
    Dump dump;
    takeMessages(std::as_bytes(std::span(port.constData(), port.size())), kSequence, dump);
    ASSERT_EQ(dump.links.size(), 2u);
    EXPECT_EQ(dump.links[0].master, 9);
    EXPECT_EQ(dump.links[1].master, 0);
}

QByteArray routeMessage(unsigned char type, const QByteArray& attributes,
                        unsigned sequence = kSequence) {
    // Sent with flags 0 rather than NLM_F_MULTI: a route request gets a single answer, with no end
    // message after it.
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = 32;
    route.rtm_type = type;
    return message(RTM_NEWROUTE, raw(route) + attributes, sequence, 0);
}

// The answer to a route request: only a unicast route's outgoing link counts.
TEST(NetlinkDump, TakesTheLinkOfTheRouteTheKernelAnswers) {
    // The attribute must be exactly 4 bytes wide and not zero to name a link.
    const QByteArray oif = attribute(RTA_OIF, raw(quint32{3}));
    const QByteArray gateway = attribute(RTA_GATEWAY, QByteArray("\x0a\x09\x00\x01", 4));
    const struct {
        const char* what;
        QByteArray buffer;
        // Tells that the reply to our request has come, whatever it says, so waiting can stop.
        // Answered without a link means there is no usable way out; not answered means reading
        // must go on.
        bool answered;
        std::optional<int> link;
    } rows[] = {
        {"a unicast route", routeMessage(RTN_UNICAST, gateway + oif), true, 3},
        {"after another request's answer",
         routeMessage(RTN_UNICAST, attribute(RTA_OIF, raw(quint32{5})), kSequence + 1) +
             routeMessage(RTN_UNICAST, oif),
         true, 3},
        {"only another request's answer", routeMessage(RTN_UNICAST, oif, kSequence + 1), false,
         std::nullopt},
        {"a local destination", routeMessage(RTN_LOCAL, oif), true, std::nullopt},
        {"a blackhole", routeMessage(RTN_BLACKHOLE, oif), true, std::nullopt},
        {"no route: an error answer", message(NLMSG_ERROR, raw(nlmsgerr{-ENETUNREACH, {}})), true,
         std::nullopt},
        {"a unicast route without its link", routeMessage(RTN_UNICAST, gateway), true,
         std::nullopt},
        {"a link of the wrong width",
         routeMessage(RTN_UNICAST, attribute(RTA_OIF, raw(quint16{3}))), true, std::nullopt},
        {"link zero", routeMessage(RTN_UNICAST, attribute(RTA_OIF, raw(quint32{0}))), true,
         std::nullopt},
        {"an attribute length past the end",
         routeMessage(RTN_UNICAST, oif + attribute(RTA_GATEWAY, QByteArray(4, '\x01'), 40)), true,
         std::nullopt},
        {"a header cut short", routeMessage(RTN_UNICAST, oif).left(10), false, std::nullopt},
        {"a route message cut short", message(RTM_NEWROUTE, QByteArray(5, '\0'), kSequence, 0),
         true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RouteAnswer answer;
        // A complete message header with our sequence is enough for an answer, even if the route
        // inside is cut short. With the header itself cut, the answer cannot be recognised as ours
        // and stays open.
        takeRouteAnswer(std::as_bytes(std::span(row.buffer.constData(), row.buffer.size())),
                        kSequence, answer);
        EXPECT_EQ(answer.answered, row.answered);
        EXPECT_EQ(answer.interfaceIndex, row.link);
    }
}

// A route socket that asks for strict checking of dump requests: the kernel
// refuses our plain dump request on it with an error answer, so every dump
// on it fails for real.
int strictRouteSocket() {
    const int fd = openRouteSocket();
    const int on = 1;
    // If the option cannot be set, -1 stands for a socket that could not be opened. That is a
    // failed attempt as well, so the rows using this function expect the same result.
    if (fd >= 0 && ::setsockopt(fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Serves as proof that a dump has real content, because done alone would also be true of an empty
// one.
bool holdsLoopback(const Dump& dump) {
    return std::any_of(dump.addresses.begin(), dump.addresses.end(),
                       [](const Address& a) { return a.address == QStringLiteral("127.0.0.1"); });
}

TEST(NetlinkDump, AFailedReadingIsTakenOnceMoreThenReportedFailed) {
    const struct {
        const char* what;
        std::vector<std::function<int()>> sockets; // one per attempt
        bool failed;
    } rows[] = {
        {"no socket, then a good one", {[] { return -1; }, openRouteSocket}, false},
        {"the kernel refuses the dump, then a good socket",
         {strictRouteSocket, openRouteSocket},
         false},
        {"no socket twice", {[] { return -1; }, [] { return -1; }}, true},
        {"the kernel refuses the dump twice", {strictRouteSocket, strictRouteSocket}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::size_t opened = 0;
        const Dump dump = readKernel(std::chrono::seconds(5), [&] {
            // A call beyond the row's list still counts and gives -1, so a third attempt shows up
            // as opened == 3 instead of reading past the end.
            return opened < row.sockets.size() ? row.sockets[opened++]() : (++opened, -1);
        });
        EXPECT_EQ(opened, 2u) << "one more try after a failure, and only one";
        EXPECT_EQ(dump.failed, row.failed);
        // A good second attempt must wipe out the failure of the first: the result is the later
        // dump alone, not a mix of both.
        EXPECT_EQ(dump.done, !row.failed);
        EXPECT_EQ(holdsLoopback(dump), !row.failed);
    }
}

TEST(NetlinkDump, AReadingOutOfTimeIsFailed) {
    std::size_t opened = 0;
    // The sockets are good, so the failure can come only from the limit of 0 ms. The second
    // attempt is still made, as after other failures.
    const Dump dump = readKernel(std::chrono::milliseconds(0), [&] {
        ++opened;
        return openRouteSocket();
    });
    EXPECT_TRUE(dump.failed);
    EXPECT_FALSE(dump.done);
    EXPECT_EQ(opened, 2u);
}

TEST(NetlinkDump, ReadsTheKernelsLoopback) {
    const Dump dump = readKernel(std::chrono::seconds(2));
    ASSERT_TRUE(dump.done);
    // Finds loopback by its flag, not its name, and then joins the address to it by index.
    const auto lo = std::find_if(dump.links.begin(), dump.links.end(),
                                 [](const Link& l) { return l.flags & IFF_LOOPBACK; });
    ASSERT_NE(lo, dump.links.end());
    EXPECT_TRUE(std::any_of(dump.addresses.begin(), dump.addresses.end(), [&](const Address& a) {
        return a.index == lo->index && a.address == QStringLiteral("127.0.0.1") &&
               a.prefixLength == 8;
    }));
}

// The kernel's own answer: loopback's address is local, no way out; the dump
// stays whole either way.
TEST(NetlinkDump, AskingTheRouteToALocalAddressGivesNoLink) {
    // The destination is a number in host byte order, highest octet first: 0x7f is 127.
    const Dump dump = readKernel(std::chrono::seconds(2), openRouteSocket, 0x7f000001);
    ASSERT_TRUE(dump.done);
    EXPECT_TRUE(holdsLoopback(dump));
    // The kernel answers with a local route, which names a link but is not unicast, so no link may
    // be reported.
    EXPECT_EQ(dump.routeInterface, std::nullopt);
}

} // namespace
