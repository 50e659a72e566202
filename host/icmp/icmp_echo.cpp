#include "host/icmp/icmp_echo.h"

#include "core/ipv4_address.h"

#include <QRandomGenerator>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vx::host {
namespace {

constexpr ProbeStatus kReply = ProbeStatus::IcmpReply;
constexpr ProbeStatus kNoResponse = ProbeStatus::NoIcmpResponse;
constexpr ProbeStatus kCancelled = ProbeStatus::Cancelled;
constexpr ProbeStatus kUnreachable = ProbeStatus::NetworkUnreachable;
constexpr ProbeStatus kProbeError = ProbeStatus::ProbeError;

ProbeStatus permissionDenied(EchoStep step) {
    switch (step) {
    case EchoStep::Socket:
        return ProbeStatus::SocketPermissionDenied;
    case EchoStep::Connect:
        return ProbeStatus::ConnectPermissionDenied;
    case EchoStep::Send:
        return ProbeStatus::SendPermissionDenied;
    case EchoStep::Receive:
        return ProbeStatus::ReceivePermissionDenied;
    }
    // Reached only by a value cast from outside the enumeration; the switch has no default, so the
    // compiler can warn when a step is added.
    throw std::invalid_argument("an echo step outside the four");
}

constexpr int kReceiveBufferSize = 2048;

} // namespace

double monotonicSeconds() {
    using namespace std::chrono;
    // A steady clock, so that setting the system time moves neither deadlines nor round-trip
    // times. Only differences between two readings mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ProbeStatus statusForError(int errorCode, EchoStep step) {
    switch (errorCode) {
    case EPERM:
    case EACCES:
        return permissionDenied(step);
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case EAFNOSUPPORT:
        return ProbeStatus::IcmpUnsupported;
    case ENETUNREACH:
    case ECONNREFUSED:
    case EHOSTUNREACH:
        return kUnreachable;
    // Not the network's fault: this process or the whole system has no
    // descriptor, socket buffer or kernel memory left for another socket.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return ProbeStatus::OutOfResources;
    default:
        return kProbeError;
    }
}

// The ones' complement sum of 16-bit big-endian words, inverted. Over a message that already
// carries its correct checksum the result is 0, which is how isAwaitedReply() verifies one.
quint16 internetChecksum(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    std::uint64_t sum = 0;
    for (qsizetype i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint64_t>(data[i]) << 8 | data[i + 1];
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (size % 2 == 1)
        sum += static_cast<std::uint64_t>(data[size - 1]) << 8;
    // Carries are added back in at the bottom: the words FFFF and 0002 sum to 0x10001, fold to
    // 0x0002 and give the checksum 0xFFFD.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<quint16>(~sum & 0xFFFF);
}

void putChecksum(QByteArray& message) {
    if (message.size() < 4)
        throw std::invalid_argument("an ICMP message has at least four bytes");
    // The field has to be zero while the sum is taken, or an old value would be counted in.
    message[2] = message[3] = 0;
    const quint16 checksum = internetChecksum(message);
    message[2] = static_cast<char>(checksum >> 8);
    message[3] = static_cast<char>(checksum & 0xFF);
}

bool isAwaitedReply(const QByteArray& datagram, const QByteArray& request) {
    const auto* r = reinterpret_cast<const unsigned char*>(datagram.constData());
    const qsizetype n = datagram.size();
    qsizetype offset = 0;
    // Linux ping sockets hand over the ICMP message alone; other systems put
    // the IPv4 header in front of it.
    if (n >= 20 && (r[0] >> 4) == 4) {
        // The low half of the first byte counts 32-bit words: 0x45 means 5 * 4 = 20 bytes, the
        // shortest valid header. Byte 9 is the protocol, and 1 is ICMP.
        const qsizetype headerLength = qsizetype{r[0] & 0x0F} * 4;
        if (headerLength < 20 || r[9] != 1)
            return false;
        offset = headerLength;
    }
    // The exact length also guards what follows: a header length that points past the datagram's
    // end fails here, before any byte of the message is read.
    if (n != offset + kEchoRequestLength || request.size() != kEchoRequestLength)
        return false;
    const QByteArray message = datagram.mid(offset);
    // Type 0 with code 0 is an echo reply; our own request, type 8, does not pass.
    if (message[0] != 0 || message[1] != 0 || internetChecksum(message) != 0)
        return false;
    // The identifier (bytes 4 and 5) may be rewritten on the way: the Linux
    // kernel replaces it with the ping socket's port.
    return message.mid(6) == request.mid(6);
}

QByteArray buildEchoRequest() {
    QByteArray request(kEchoRequestLength, Qt::Uninitialized);
    // Everything is random at first, so the sequence number and payload tell this probe's reply
    // from those to other probes. The checksum comes last, because it covers all the other bytes.
    QRandomGenerator::system()->generate(request.begin(), request.end());
    request[0] = 8; // echo request
    request[1] = 0;
    putChecksum(request);
    return request;
}

// The cancellation is kept by reference and has to outlive the exchange.
EchoExchange::EchoExchange(QString target, ProbeCancellation& cancellation)
    : m_target(std::move(target)), m_cancellation(cancellation) {}

// The one place that closes the socket, so the early returns of start() need no cleanup of their
// own.
EchoExchange::~EchoExchange() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<EchoOutcome> EchoExchange::start() {
    if (m_fd >= 0 || m_deadline != 0)
        throw std::logic_error("an echo exchange starts once");
    if (m_cancellation.isCancelled())
        return EchoOutcome{kCancelled, {}};

    m_destination.sin_family = AF_INET;
    m_destination.sin_port = 0;
    const std::optional<Ipv4Address> target = Ipv4Address::parse(m_target);
    if (!target)
        return EchoOutcome{kProbeError, {}};
    m_destination.sin_addr.s_addr = htonl(target->value());

    // Unprivileged ICMP: a datagram socket, never a raw one. Close-on-exec, so
    // that a program started meanwhile (a browser) holds none of our sockets.
    // Non-blocking from the start: two system calls fewer per probe than
    // switching it afterwards, with the same "socket" step on failure.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0)
        return EchoOutcome{statusForError(errno, EchoStep::Socket), {}};

    m_request = buildEchoRequest();
    if (m_cancellation.isCancelled())
        return EchoOutcome{kCancelled, {}};

    // Connected, so the kernel reports hard ICMP errors for this destination
    // on the socket (POLLERR) and delivers only replies from it.
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&m_destination), sizeof m_destination) !=
        0)
        return EchoOutcome{statusForError(errno, EchoStep::Connect), {}};

    // Read before the send, so that the round-trip time cannot miss a fast reply; the waiting time
    // below counts from after it.
    m_sentAt = monotonicSeconds();
    if (::send(m_fd, m_request.constData(), kEchoRequestLength, 0) != kEchoRequestLength)
        return EchoOutcome{statusForError(errno, EchoStep::Send), {}};
    m_deadline = monotonicSeconds() + kEchoWaitSeconds;
    m_buffer = QByteArray(kReceiveBufferSize, Qt::Uninitialized);
    if (m_cancellation.isCancelled())
        return finish();
    return std::nullopt;
}

// Returns an outcome once the probe is decided, or nothing when the queue is empty and the wait
// goes on. An error condition ends the probe without reading.
std::optional<EchoOutcome> EchoExchange::onReady(bool errorCondition) {
    if (errorCondition)
        return EchoOutcome{kUnreachable, {}};
    // Every datagram waiting is read now; the deadline is left to onTick, so
    // a reply already queued when the deadline is noticed still counts.
    for (;;) {
        // Bounds the loop when unrelated datagrams keep coming. The count is a member and adds up
        // over calls, so the limit holds for the whole exchange.
        if (m_foreign >= kForeignDatagramLimit)
            return finish();
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        const ssize_t received = ::recvfrom(m_fd, m_buffer.data(), kReceiveBufferSize, 0,
                                            reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (received < 0) {
            // An empty queue or an interrupting signal is no failure. After a signal a datagram
            // may still be waiting, and the next poll() reports it again.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return EchoOutcome{statusForError(errno, EchoStep::Receive), {}};
            if (m_cancellation.isCancelled())
                return finish();
            return std::nullopt;
        }
        const QByteArray datagram =
            m_buffer.left(std::min<qsizetype>(received, kReceiveBufferSize));
        if (source.sin_family == AF_INET &&
            source.sin_addr.s_addr == m_destination.sin_addr.s_addr &&
            isAwaitedReply(datagram, m_request))
            return EchoOutcome{kReply, (monotonicSeconds() - m_sentAt) * 1000.0};
        ++m_foreign;
        if (m_cancellation.isCancelled())
            return finish();
    }
}

// The caller passes the time in, so that one reading can serve both this check and its own
// timeout.
std::optional<EchoOutcome> EchoExchange::onTick(double now) {
    if (m_cancellation.isCancelled() || now >= m_deadline)
        return finish();
    return std::nullopt;
}

EchoOutcome EchoExchange::finish() {
    // The flag is read afresh, so a probe cancelled by the time it ends reports that, even if its
    // deadline has passed too.
    return {m_cancellation.isCancelled() ? kCancelled : kNoResponse, {}};
}

// Blocks the calling thread until the probe is decided. `rttMs` is overwritten on each return, and
// emptied when there was no reply.
ProbeStatus echoProbe(const QString& target, ProbeCancellation& cancellation,
                      std::optional<double>& rttMs) {
    const auto result = [&rttMs](const EchoOutcome& outcome) {
        rttMs = outcome.rttMs;
        return outcome.status;
    };
    EchoExchange exchange(target, cancellation);
    if (const auto outcome = exchange.start())
        return result(*outcome);
    for (;;) {
        const double now = monotonicSeconds();
        if (const auto outcome = exchange.onTick(now))
            return result(*outcome);
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a timeout of 0. The
        // upper limit is there for cancellation: nothing wakes this poll(), so the flag is looked
        // at again after a slice at the latest.
        const int sliceMs = std::clamp(
            static_cast<int>(std::ceil((exchange.deadline() - now) * 1000.0)), 0, kPollSliceMs);
        pollfd watched{exchange.fd(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, sliceMs);
        if (ready < 0 && errno != EINTR)
            return result({statusForError(errno, EchoStep::Socket), {}});
        // A slice that ran out or a signal leads back to onTick(), which checks the flag and the
        // deadline.
        if (ready <= 0)
            continue;
        if (const auto outcome = exchange.onReady(watched.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return result(*outcome);
    }
}

} // namespace vx::host
