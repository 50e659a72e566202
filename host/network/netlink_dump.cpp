#include "host/network/netlink_dump.h"

#include "core/ipv4_address.h"

#include <QHostAddress>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef IFA_PROTO
#define IFA_PROTO 11
#endif
#ifndef IFAPROT_KERNEL_RA
#define IFAPROT_KERNEL_RA 2
#endif

namespace vx::host::netlink {
namespace {

using Bytes = std::span<const std::byte>;

// Kernel structures are copied out, never cast in place: a crafted or
// truncated buffer gives no alignment to rely on.
template <typename T> std::optional<T> read(Bytes bytes) {
    if (bytes.size() < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// Calls take(type, payload) for each attribute; false when one does not fit.
template <typename Take> bool forEachAttribute(Bytes bytes, Take take) {
    while (bytes.size() >= sizeof(rtattr)) {
        const auto attribute = read<rtattr>(bytes);
        if (attribute->rta_len < sizeof(rtattr) || attribute->rta_len > bytes.size())
            return false;
        take(attribute->rta_type & NLA_TYPE_MASK,
             bytes.subspan(RTA_LENGTH(0), attribute->rta_len - RTA_LENGTH(0)));
        bytes = bytes.subspan(std::min<std::size_t>(RTA_ALIGN(attribute->rta_len), bytes.size()));
    }
    return true;
}

std::optional<Link> parseLink(Bytes payload) {
    const auto message = read<ifinfomsg>(payload);
    if (!message || payload.size() < NLMSG_ALIGN(sizeof(ifinfomsg)))
        return std::nullopt;
    Link link{message->ifi_index, {}, message->ifi_flags, message->ifi_type};
    const bool whole = forEachAttribute(
        payload.subspan(NLMSG_ALIGN(sizeof(ifinfomsg))), [&](int type, Bytes data) {
            if (type == IFLA_MASTER && data.size() == sizeof(quint32))
                link.master = static_cast<int>(*read<quint32>(data));
            if (type != IFLA_IFNAME || data.empty() || data.size() > IF_NAMESIZE)
                return;
            const auto* text = reinterpret_cast<const char*>(data.data());
            const auto end = static_cast<const char*>(std::memchr(text, '\0', data.size()));
            if (end) // the kernel always ends the name; one without an end is not a name
                link.name = QString::fromLocal8Bit(text, end - text);
        });
    if (!whole || link.name.isEmpty() || link.index <= 0)
        return std::nullopt;
    return link;
}

std::optional<Address> parseAddress(Bytes payload) {
    const auto message = read<ifaddrmsg>(payload);
    if (!message || payload.size() < NLMSG_ALIGN(sizeof(ifaddrmsg)))
        return std::nullopt;
    const std::size_t width = message->ifa_family == AF_INET    ? 4
                              : message->ifa_family == AF_INET6 ? 16
                                                                : 0;
    if (width == 0)
        return std::nullopt;
    Address address{
        static_cast<int>(message->ifa_index), message->ifa_family, {}, message->ifa_prefixlen};
    quint32 flags = message->ifa_flags;
    std::optional<Bytes> local, peer;
    const bool whole = forEachAttribute(
        payload.subspan(NLMSG_ALIGN(sizeof(ifaddrmsg))), [&](int type, Bytes data) {
            if (type == IFA_LOCAL && data.size() == width)
                local = data;
            else if (type == IFA_ADDRESS && data.size() == width)
                peer = data;
            else if (type == IFA_FLAGS && data.size() == sizeof(quint32))
                flags = *read<quint32>(data);
            else if (type == IFA_PROTO && data.size() >= 1)
                address.fromRouterAdvertisement =
                    std::to_integer<int>(data[0]) == IFAPROT_KERNEL_RA;
        });
    // IPv4 puts the interface's own address in IFA_LOCAL; IPv6 only in IFA_ADDRESS.
    const std::optional<Bytes> own = local ? local : peer;
    if (!whole || !own || address.index <= 0 || address.prefixLength > int(width * 8))
        return std::nullopt;
    const auto* raw = reinterpret_cast<const quint8*>(own->data());
    address.address = width == 4 ? Ipv4Address(qFromBigEndian<quint32>(raw)).toString()
                                 : QHostAddress(raw).toString();
    address.permanent = flags & IFA_F_PERMANENT;
    return address;
}

} // namespace

void takeMessages(Bytes buffer, unsigned sequence, Dump& dump) {
    while (!buffer.empty() && !dump.done) {
        const auto header = read<nlmsghdr>(buffer);
        if (!header || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > buffer.size()) {
            dump.failed = true; // truncated: nothing after it can be found
            return;
        }
        const Bytes payload = buffer.first(header->nlmsg_len)
                                  .subspan(std::min<std::size_t>(NLMSG_HDRLEN, header->nlmsg_len));
        buffer =
            buffer.subspan(std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), buffer.size()));
        if (header->nlmsg_seq != sequence)
            continue; // an answer to some other request
        if (header->nlmsg_flags & NLM_F_DUMP_INTR)
            dump.interrupted = true;
        switch (header->nlmsg_type) {
        case NLMSG_DONE:
            // A dump that the kernel gives up on ends here too, with its
            // (negative) error in place of the zero of a whole dump.
            dump.done = true;
            if (const auto error = read<int>(payload); error && *error < 0)
                dump.failed = true;
            break;
        case NLMSG_ERROR:
            dump.failed = dump.done = true;
            break;
        case RTM_NEWLINK:
            if (auto link = parseLink(payload))
                dump.links.push_back(*link);
            break;
        case RTM_NEWADDR:
            if (auto address = parseAddress(payload))
                dump.addresses.push_back(*address);
            break;
        default:
            break;
        }
    }
}

void takeRouteAnswer(Bytes buffer, unsigned sequence, RouteAnswer& answer) {
    while (!buffer.empty() && !answer.answered) {
        const auto header = read<nlmsghdr>(buffer);
        if (!header || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > buffer.size())
            return; // truncated: nothing after it can be found
        const Bytes payload = buffer.first(header->nlmsg_len)
                                  .subspan(std::min<std::size_t>(NLMSG_HDRLEN, header->nlmsg_len));
        buffer =
            buffer.subspan(std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), buffer.size()));
        if (header->nlmsg_seq != sequence)
            continue;
        answer.answered = true; // an error (no route: ENETUNREACH) answers with none
        if (header->nlmsg_type != RTM_NEWROUTE)
            return;
        const auto route = read<rtmsg>(payload);
        // A local, blackhole or prohibited destination is no way out.
        if (!route || payload.size() < NLMSG_ALIGN(sizeof(rtmsg)) || route->rtm_type != RTN_UNICAST)
            return;
        std::optional<int> oif;
        const bool whole = forEachAttribute(
            payload.subspan(NLMSG_ALIGN(sizeof(rtmsg))), [&](int type, Bytes data) {
                if (type == RTA_OIF && data.size() == sizeof(quint32))
                    oif = static_cast<int>(*read<quint32>(data));
            });
        if (whole && oif && *oif > 0)
            answer.interfaceIndex = oif;
    }
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceiveBytes = std::size_t{64} * 1024;

// One receive within what is left of the deadline: what the kernel sent (empty
// when another sender's message came), or nothing on a timeout, an error or a
// message larger than the buffer.
std::optional<Bytes> receive(int fd, Clock::time_point deadline, std::vector<std::byte>& buffer) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const timeval timeout{static_cast<time_t>(left.count() / 1000000),
                              static_cast<suseconds_t>(left.count() % 1000000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC returns the real length, so a message larger than the buffer is seen, not
        // half-read.
        const ssize_t length = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0 || static_cast<std::size_t>(length) > buffer.size())
            return std::nullopt;
        if (from.nl_pid != 0)
            return Bytes(); // only the kernel answers us
        return Bytes(buffer.data(), static_cast<std::size_t>(length));
    }
}

// One dump request answered into `dump`, each receive bounded by what is
// left of the deadline, so a stuck kernel answer cannot hold the caller.
void runDump(int fd, int type, unsigned sequence, Clock::time_point deadline, Dump& dump) {
    struct {
        nlmsghdr header;
        rtgenmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.message.rtgen_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        dump.failed = true;
        return;
    }
    std::vector<std::byte> buffer(kReceiveBytes);
    Dump part;
    while (!part.done && !part.failed) {
        const std::optional<Bytes> received = receive(fd, deadline, buffer);
        if (!received)
            part.failed = true;
        else
            takeMessages(*received, sequence, part);
    }
    dump.links.insert(dump.links.end(), part.links.begin(), part.links.end());
    dump.addresses.insert(dump.addresses.end(), part.addresses.begin(), part.addresses.end());
    dump.failed = dump.failed || part.failed;
    dump.interrupted = dump.interrupted || part.interrupted;
}

// The link of the route the kernel picks for one IPv4 destination, or nothing.
std::optional<int> askRoute(int fd, quint32 destination, unsigned sequence,
                            Clock::time_point deadline) {
    // The request as iproute2's `ip route get` makes it: a header, a route
    // message for a /32 of the family, and the destination in RTA_DST.
    constexpr std::size_t kHeader = NLMSG_LENGTH(sizeof(rtmsg));
    std::array<std::byte, kHeader + RTA_SPACE(sizeof(quint32))> request{};
    nlmsghdr header{};
    header.nlmsg_len = static_cast<quint32>(request.size());
    header.nlmsg_type = RTM_GETROUTE;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = sequence;
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = 32;
    const rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(sizeof(quint32))), RTA_DST};
    const quint32 address = qToBigEndian(destination);
    std::memcpy(request.data(), &header, sizeof header);
    std::memcpy(request.data() + NLMSG_HDRLEN, &route, sizeof route);
    std::memcpy(request.data() + kHeader, &attribute, sizeof attribute);
    std::memcpy(request.data() + kHeader + RTA_LENGTH(0), &address, sizeof address);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;
    std::vector<std::byte> buffer(kReceiveBytes);
    RouteAnswer answer;
    while (!answer.answered) {
        const std::optional<Bytes> received = receive(fd, deadline, buffer);
        if (!received)
            return std::nullopt;
        takeRouteAnswer(*received, sequence, answer);
    }
    return answer.interfaceIndex;
}

} // namespace

int openRouteSocket() {
    return ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
}

Dump readKernel(std::chrono::milliseconds budget, const std::function<int()>& openSocket,
                std::optional<quint32> routeDestination) {
    Dump dump;
    unsigned sequence = 0;
    int failures = 0, interruptions = 0;
    Clock::time_point deadline = Clock::now() + budget;
    for (;;) {
        dump = Dump{};
        if (const int fd = openSocket(); fd < 0) {
            dump.failed = true;
        } else {
            runDump(fd, RTM_GETLINK, ++sequence, deadline, dump);
            runDump(fd, RTM_GETADDR, ++sequence, deadline, dump);
            if (routeDestination && !dump.failed)
                dump.routeInterface = askRoute(fd, *routeDestination, ++sequence, deadline);
            ::close(fd);
        }
        // A failed reading is missing links or addresses, which would vanish
        // in silence: it is taken once more, with a budget of its own, then
        // given up.
        if (dump.failed) {
            if (++failures >= 2)
                break;
            deadline = Clock::now() + budget;
            continue;
        }
        // One that the kernel flags as inconsistent (links changed under it)
        // is taken again while the budget lasts, a few times at most; the
        // last one stands.
        if (!dump.interrupted || ++interruptions >= 3 || Clock::now() >= deadline)
            break;
    }
    dump.done = !dump.failed;
    return dump;
}

} // namespace vx::host::netlink
