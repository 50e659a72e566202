#include "icmp_echo.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vx::host {
namespace {

const QString kReply = QStringLiteral("ICMP reply");
const QString kNoResponse = QStringLiteral("No ICMP response");
const QString kCancelled = QStringLiteral("Cancelled");
const QString kUnreachable = QStringLiteral("Network unreachable");
const QString kProbeError = QStringLiteral("Probe error");

constexpr double kWaitSeconds = 1.0;
constexpr int kPollSliceMs = 50;
constexpr int kForeignLimit = 64;
constexpr int kReceiveBufferSize = 2048;

double uptimeSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Owns the probe's socket so that every return closes it exactly once.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QString statusForError(int errorCode, const QString& step) {
    switch (errorCode) {
    case EPERM:
    case EACCES:
        return QStringLiteral("ICMP %1 permission denied").arg(step);
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case EAFNOSUPPORT:
        return QStringLiteral("ICMP unsupported");
    case ENETUNREACH:
    case ECONNREFUSED:
    case EHOSTUNREACH:
        return kUnreachable;
    default:
        return kProbeError;
    }
}

quint16 internetChecksum(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    std::uint64_t sum = 0;
    for (qsizetype i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint64_t>(data[i]) << 8 | data[i + 1];
    if (size % 2 == 1)
        sum += static_cast<std::uint64_t>(data[size - 1]) << 8;
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<quint16>(~sum & 0xFFFF);
}

void putChecksum(QByteArray& message) {
    if (message.size() < 4)
        throw std::invalid_argument("an ICMP message has at least four bytes");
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
        const qsizetype headerLength = (r[0] & 0x0F) * 4;
        if (headerLength < 20 || r[9] != 1)
            return false;
        offset = headerLength;
    }
    if (n != offset + kEchoRequestLength || request.size() != kEchoRequestLength)
        return false;
    const QByteArray message = datagram.mid(offset);
    if (message[0] != 0 || message[1] != 0 || internetChecksum(message) != 0)
        return false;
    // The identifier (bytes 4 and 5) may be rewritten on the way: the Linux
    // kernel replaces it with the ping socket's port.
    return message.mid(6) == request.mid(6);
}

QByteArray buildEchoRequest() {
    QByteArray request(kEchoRequestLength, Qt::Uninitialized);
    QRandomGenerator::system()->generate(request.begin(), request.end());
    request[0] = 8; // echo request
    request[1] = 0;
    putChecksum(request);
    return request;
}

QString echoProbe(const QString& target, ProbeCancellation& cancellation,
                  std::optional<double>& rttMs) {
    rttMs.reset();
    if (cancellation.isCancelled())
        return kCancelled;

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = 0;
    if (::inet_pton(AF_INET, target.toLatin1().constData(), &destination.sin_addr) != 1)
        return kProbeError;

    // Unprivileged ICMP: a datagram socket, never a raw one. Close-on-exec, so
    // a program started meanwhile (a browser for a link) never holds it.
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (socket.fd() < 0)
        return statusForError(errno, QStringLiteral("socket"));
    const int flags = ::fcntl(socket.fd(), F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) < 0)
        return statusForError(errno, QStringLiteral("socket"));

    const QByteArray request = buildEchoRequest();
    if (cancellation.isCancelled())
        return kCancelled;

    // Connected, so the kernel reports hard ICMP errors for this destination
    // on the socket (POLLERR) and delivers only replies from it.
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&destination),
                  sizeof destination) != 0)
        return statusForError(errno, QStringLiteral("connect"));

    const double sentAt = uptimeSeconds();
    if (::send(socket.fd(), request.constData(), kEchoRequestLength, 0) != kEchoRequestLength)
        return statusForError(errno, QStringLiteral("send"));

    const double deadline = uptimeSeconds() + kWaitSeconds;
    QByteArray buffer(kReceiveBufferSize, Qt::Uninitialized);
    int foreign = 0;

    const auto finish = [&] { return cancellation.isCancelled() ? kCancelled : kNoResponse; };
    if (cancellation.isCancelled())
        return finish();

    while (uptimeSeconds() < deadline && foreign < kForeignLimit) {
        pollfd watched{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, kPollSliceMs);
        if (ready < 0) {
            if (errno != EINTR)
                return statusForError(errno, QStringLiteral("socket"));
            if (cancellation.isCancelled())
                return finish();
            continue;
        }
        if (ready == 0) {
            if (cancellation.isCancelled())
                return finish();
            continue;
        }
        if (watched.revents & (POLLERR | POLLHUP | POLLNVAL))
            return kUnreachable;

        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        const ssize_t received =
            ::recvfrom(socket.fd(), buffer.data(), kReceiveBufferSize, 0,
                       reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (received < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return statusForError(errno, QStringLiteral("receive"));
            if (cancellation.isCancelled())
                return finish();
            continue;
        }
        const QByteArray datagram = buffer.left(std::min<qsizetype>(received, kReceiveBufferSize));
        if (source.sin_family == AF_INET &&
            source.sin_addr.s_addr == destination.sin_addr.s_addr &&
            isAwaitedReply(datagram, request)) {
            rttMs = (uptimeSeconds() - sentAt) * 1000.0;
            return kReply;
        }
        ++foreign;
        if (cancellation.isCancelled())
            return finish();
    }
    return finish();
}

} // namespace vx::host
