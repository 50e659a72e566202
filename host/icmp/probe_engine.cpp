#include "host/icmp/probe_engine.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace vx::host {

std::unique_ptr<ProbeExchange> echoExchange(const QString& target,
                                            ProbeCancellation& cancellation) {
    return std::make_unique<EchoExchange>(target, cancellation);
}

// Receives the queued call that hands finished probes to their thread. It
// holds the outbox, not the engine: the last answer may end the engine (and
// this object) while it is delivering.
class OutboxReceiver : public QObject {
    Q_OBJECT
  public:
    explicit OutboxReceiver(std::shared_ptr<ProbeOutbox> outbox) : m_outbox(std::move(outbox)) {}

    Q_INVOKABLE void drain() {
        const std::shared_ptr<ProbeOutbox> outbox = m_outbox; // this object may go during the loop
        std::vector<RunningProbes::Finished> ready;
        {
            std::lock_guard lock(outbox->mutex);
            ready.swap(outbox->finished);
        }
        for (RunningProbes::Finished& finished : ready) {
            const RunningProbes::Done done = std::move(finished.done);
            done(std::move(finished.outcome));
        }
    }

  private:
    const std::shared_ptr<ProbeOutbox> m_outbox;
};

ProbeEngineError::ProbeEngineError(const char* step, int error)
    : std::runtime_error(std::string("The probe engine could not ") + step + " (" +
                         std::strerror(error) + ").") {}

void RunningProbes::add(std::unique_ptr<ProbeExchange> exchange,
                        std::shared_ptr<ProbeCancellation> cancellation, Done done) {
    const int fd = exchange->fd();
    m_byFd[fd] = Entry{std::move(cancellation), std::move(exchange), std::move(done)};
}

double RunningProbes::nextDeadline() const {
    double earliest = INFINITY;
    for (const auto& [fd, entry] : m_byFd)
        earliest = std::min(earliest, entry.exchange->deadline());
    return earliest;
}

std::vector<RunningProbes::Finished> RunningProbes::service(const std::vector<Ready>& ready,
                                                            double now) {
    std::vector<Finished> finished;
    const auto settle = [&](std::map<int, Entry>::iterator it, std::optional<EchoOutcome> outcome) {
        if (!outcome)
            return std::next(it);
        finished.push_back({std::move(it->second.done), std::move(*outcome)});
        return m_byFd.erase(it); // closes the socket
    };
    for (const Ready& r : ready) {
        const auto it = m_byFd.find(r.fd);
        if (it != m_byFd.end())
            settle(it, it->second.exchange->onReady(r.errorCondition));
    }
    for (auto it = m_byFd.begin(); it != m_byFd.end();)
        it = settle(it, it->second.exchange->onTick(now));
    return finished;
}

std::vector<RunningProbes::Finished> RunningProbes::failAll(const EchoOutcome& outcome) {
    std::vector<Finished> finished;
    for (auto& [fd, entry] : m_byFd)
        finished.push_back({std::move(entry.done), outcome});
    m_byFd.clear();
    return finished;
}

ProbeEngine::ProbeEngine(int maxRunning, ExchangeFactory factory)
    : m_maxRunning(maxRunning), m_factory(std::move(factory)),
      m_outbox(std::make_shared<ProbeOutbox>()),
      m_receiver(std::make_unique<OutboxReceiver>(m_outbox)) {
    if (maxRunning < 1 || !m_factory)
        throw std::invalid_argument("a probe engine needs a running limit and an exchange factory");
    // Close-on-exec like the probe sockets: a child program inherits nothing.
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = m_wakeFd;
    if (m_epoll < 0 || m_wakeFd < 0 ||
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wakeEvent) != 0) {
        const int error = errno;
        if (m_epoll >= 0)
            ::close(m_epoll);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        throw ProbeEngineError("open its descriptors", error);
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error& failure) {
        ::close(m_wakeFd);
        ::close(m_epoll);
        throw ProbeEngineError("start its thread", failure.code().value());
    }
}

ProbeEngine::~ProbeEngine() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    m_thread.join();
    ::close(m_wakeFd);
    ::close(m_epoll);
}

void ProbeEngine::start(QString target, std::shared_ptr<ProbeCancellation> cancellation,
                        Done done) {
    bool asleep = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back({std::move(target), std::move(cancellation), std::move(done)});
        ++m_outstanding;
        asleep = m_waiting;
    }
    // An I/O thread that is awake looks at the queue before it waits again.
    if (asleep)
        wake();
}

void ProbeEngine::wake() {
    const std::uint64_t one = 1;
    // A full counter still wakes the thread, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void ProbeEngine::waitForDone() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_outstanding == 0; });
}

void ProbeEngine::dropUndelivered() {
    std::vector<RunningProbes::Finished> dropped;
    {
        std::lock_guard lock(m_outbox->mutex);
        dropped.swap(m_outbox->finished);
    }
    // The queued call that would have carried them finds the outbox empty.
}

void ProbeEngine::deliver(std::vector<RunningProbes::Finished> batch) {
    if (batch.empty())
        return;
    const auto count = static_cast<int>(batch.size());
    bool posted = false;
    {
        std::lock_guard lock(m_outbox->mutex);
        posted = !m_outbox->finished.empty();
        std::move(batch.begin(), batch.end(), std::back_inserter(m_outbox->finished));
    }
    // One queued call at a time: outcomes that finish before it runs ride
    // along. The call names a method and carries no data: what it hands over
    // travels under the outbox's own lock, which ThreadSanitizer can follow
    // (Qt's queue is not instrumented).
    if (!posted)
        QMetaObject::invokeMethod(m_receiver.get(), "drain", Qt::QueuedConnection);
    std::lock_guard lock(m_mutex);
    m_outstanding -= count;
    if (m_outstanding == 0)
        m_idle.notify_all();
}

void ProbeEngine::run() {
    RunningProbes running;
    std::vector<epoll_event> events(static_cast<std::size_t>(m_maxRunning) + 1);
    for (;;) {
        // Wait for a socket, a wake-up, the earliest deadline or the end of the
        // poll slice (a cancellation set without a wake-up); forever when idle.
        int timeoutMs = -1;
        if (running.size() > 0) {
            const double untilDeadline = running.nextDeadline() - monotonicSeconds();
            timeoutMs =
                std::clamp(static_cast<int>(std::ceil(untilDeadline * 1000.0)), 0, kPollSliceMs);
        }
        {
            std::lock_guard lock(m_mutex);
            // Probes queued while awake start without waiting.
            if (!m_pending.empty() && running.size() < m_maxRunning)
                timeoutMs = 0;
            // With every slot taken a queued probe cannot start anyway: it
            // waits for a running one to finish, which wakes this thread.
            m_waiting = timeoutMs != 0 && running.size() < m_maxRunning;
        }
        const int count =
            ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
        const int waitError = errno;
        {
            std::lock_guard lock(m_mutex);
            m_waiting = false;
        }

        std::vector<RunningProbes::Ready> ready;
        for (int i = 0; i < count; ++i) {
            const epoll_event& event = events[static_cast<std::size_t>(i)];
            if (event.data.fd == m_wakeFd) {
                std::uint64_t drained = 0;
                [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &drained, sizeof drained);
            } else {
                ready.push_back({event.data.fd, (event.events & (EPOLLERR | EPOLLHUP)) != 0});
            }
        }
        const bool waitFailed = count < 0 && waitError != EINTR;
        std::vector<RunningProbes::Finished> finished =
            waitFailed ? running.failAll({statusForError(waitError, EchoStep::Socket), {}})
                       : running.service(ready, monotonicSeconds());
        // A wait that keeps failing must not turn this loop into a spin: the
        // probes it failed are answered, and the next try comes a slice later.
        if (waitFailed)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));

        std::deque<Pending> starting;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            const auto free = static_cast<std::size_t>(m_maxRunning - running.size());
            const std::size_t take = std::min(free, m_pending.size());
            std::move(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(take),
                      std::back_inserter(starting));
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() + static_cast<std::ptrdiff_t>(take));
        }
        for (Pending& probe : starting) {
            auto exchange = m_factory(probe.target, *probe.cancellation);
            std::optional<EchoOutcome> outcome = exchange->start();
            epoll_event watch{};
            watch.events = EPOLLIN;
            watch.data.fd = exchange->fd();
            if (!outcome && ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, exchange->fd(), &watch) != 0)
                outcome = EchoOutcome{statusForError(errno, EchoStep::Socket), {}};
            if (outcome)
                finished.push_back({std::move(probe.done), std::move(*outcome)});
            else
                running.add(std::move(exchange), std::move(probe.cancellation),
                            std::move(probe.done));
        }
        deliver(std::move(finished));
    }
}

} // namespace vx::host

#include "probe_engine.moc"
