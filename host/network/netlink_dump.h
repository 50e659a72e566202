#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The kernel's links and addresses, read by rtnetlink dumps. The parser takes
// raw receive buffers and trusts no length in them, so it is tested with
// crafted ones.
namespace vx::host::netlink {

struct Link {
    int index = 0;
    QString name;
    unsigned flags = 0; // IFF_UP, IFF_RUNNING, IFF_LOOPBACK, …
    int type = -1;      // ARPHRD_*
    int master = 0;     // the bridge or bond this link is a port of, by index
};

struct Address {
    int index = 0;
    int family = 0;
    QString address;
    int prefixLength = 0;
    bool permanent = true;                // no lease lifetime
    bool fromRouterAdvertisement = false; // IFA_PROTO kernel-RA
};

struct Dump {
    std::vector<Link> links;
    std::vector<Address> addresses;
    // The link the kernel would send to the destination asked for by, when it
    // names a unicast route through one (read only when the dumps succeed).
    std::optional<int> routeInterface;
    bool done = false;        // NLMSG_DONE of our sequence seen
    bool failed = false;      // an error answer or end, or a message that did not fit
    bool interrupted = false; // the kernel flagged the dump inconsistent
};

// Takes the messages of one receive into `dump`. Messages of another sequence
// are skipped; a message whose length does not fit ends the buffer's reading
// and marks the dump failed; a message with a malformed attribute is dropped.
void takeMessages(std::span<const std::byte> buffer, unsigned sequence, Dump& dump);

// The kernel's answer to one route request (RTM_GETROUTE for one address).
struct RouteAnswer {
    bool answered = false;             // an answer or error of our sequence seen
    std::optional<int> interfaceIndex; // RTA_OIF of a unicast route
};
// Takes the messages of one receive into `answer`, trusting no length in them:
// the first message of our sequence settles it; others are skipped.
void takeRouteAnswer(std::span<const std::byte> buffer, unsigned sequence, RouteAnswer& answer);

// A new rtnetlink socket, or -1 when none can be had.
int openRouteSocket();

// Dumps links and addresses from the kernel within the time budget and, when
// a destination is given, asks which link the kernel routes it through, as
// `ip route get` does: a lookup that follows the policy rules and sends no
// packet. A route that cannot be had leaves the dump whole. An
// attempt that fails (no socket, an error answer, a timeout, a message that
// did not fit) is made once more with a budget of its own; when that fails
// too, the dump is `failed` and what it holds is incomplete. `openSocket` is
// the seam where tests put a socket that fails.
Dump readKernel(std::chrono::milliseconds budget,
                const std::function<int()>& openSocket = openRouteSocket,
                std::optional<quint32> routeDestination = std::nullopt);

} // namespace vx::host::netlink
