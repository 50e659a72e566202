#pragma once

#include "core/probe_status.h"
#include "host/icmp/probe_cancellation.h"

#include <QByteArray>
#include <QString>

#include <netinet/in.h>

#include <optional>

namespace vx::host {

inline constexpr int kEchoRequestLength = 24;
inline constexpr double kEchoWaitSeconds = 1.0;
inline constexpr int kPollSliceMs = 50;
inline constexpr int kForeignDatagramLimit = 64;

// How an exchange finished; rttMs only with ProbeStatus::IcmpReply.
struct EchoOutcome {
    ProbeStatus status;
    std::optional<double> rttMs;
};

// The monotonic clock of every exchange, in seconds.
double monotonicSeconds();

// One probe as seen by whoever waits for it: it is started once, then told
// when its descriptor is ready and, at least once per poll slice, the time.
// Each call either finishes it (an outcome) or leaves it waiting.
class ProbeExchange {
  public:
    virtual ~ProbeExchange() = default;
    // Nothing when it waits on fd() until deadline().
    virtual std::optional<EchoOutcome> start() = 0;
    virtual int fd() const = 0;
    virtual double deadline() const = 0;
    // The descriptor is readable, or reports an error or hang-up condition.
    virtual std::optional<EchoOutcome> onReady(bool errorCondition) = 0;
    // A poll slice passed or the deadline may have.
    virtual std::optional<EchoOutcome> onTick(double now) = 0;
};

// One ICMP echo exchange with a canonical IPv4 address over an unprivileged,
// non-blocking ICMP datagram socket, as a state machine so that one thread
// can wait for many of them. The socket is closed when the object goes.
class EchoExchange final : public ProbeExchange {
  public:
    EchoExchange(QString target, ProbeCancellation& cancellation);
    ~EchoExchange() override;
    EchoExchange(const EchoExchange&) = delete;
    EchoExchange& operator=(const EchoExchange&) = delete;

    std::optional<EchoOutcome> start() override;
    int fd() const override { return m_fd; }
    double deadline() const override { return m_deadline; }
    std::optional<EchoOutcome> onReady(bool errorCondition) override;
    std::optional<EchoOutcome> onTick(double now) override;

  private:
    EchoOutcome finish();

    const QString m_target;
    ProbeCancellation& m_cancellation;
    sockaddr_in m_destination{};
    QByteArray m_request;
    QByteArray m_buffer;
    int m_fd = -1;
    int m_foreign = 0;
    double m_sentAt = 0;
    double m_deadline = 0;
};

// One exchange, blocking the calling thread for at most about 1.05 s after
// the send. rttMs is set only with ProbeStatus::IcmpReply.
ProbeStatus echoProbe(const QString& target, ProbeCancellation& cancellation,
                      std::optional<double>& rttMs);

// The system call of an exchange that failed.
enum class EchoStep { Socket, Connect, Send, Receive };

// The status for the error code that a failed step left behind.
ProbeStatus statusForError(int errorCode, EchoStep step);

quint16 internetChecksum(const QByteArray& bytes);
// Computes the checksum over the message with bytes 2 and 3 zeroed and puts
// it there, high byte first.
void putChecksum(QByteArray& message);

// True when the datagram is the echo reply to the 24-byte request, with or
// without an IPv4 header in front. The identifier is not compared.
bool isAwaitedReply(const QByteArray& datagram, const QByteArray& request);

// A fresh random echo request with its checksum in place.
QByteArray buildEchoRequest();

} // namespace vx::host
