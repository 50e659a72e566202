#pragma once

#include "host/icmp/icmp_echo.h"
#include "host/icmp/probe_cancellation.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vx::host {

using ExchangeFactory = std::function<std::unique_ptr<ProbeExchange>(
    const QString& target, ProbeCancellation& cancellation)>;

// The real exchange: one ICMP echo.
std::unique_ptr<ProbeExchange> echoExchange(const QString& target, ProbeCancellation& cancellation);

// The exchanges that wait for their socket, with their deadlines. Not
// thread-safe: it belongs to the one thread that waits for them.
class RunningProbes {
  public:
    using Done = std::function<void(EchoOutcome)>;
    struct Finished {
        Done done;
        EchoOutcome outcome;
    };
    struct Ready {
        int fd;
        bool errorCondition;
    };

    int size() const { return static_cast<int>(m_byFd.size()); }
    // Takes a started exchange that waits.
    void add(std::unique_ptr<ProbeExchange> exchange,
             std::shared_ptr<ProbeCancellation> cancellation, Done done);
    // The earliest deadline; only with size() > 0.
    double nextDeadline() const;
    // What one wake-up found: the ready descriptors are read first, then every
    // exchange sees the time. So a reply already queued when its deadline is
    // noticed still counts, and a cancel never cuts off a validated reply.
    std::vector<Finished> service(const std::vector<Ready>& ready, double now);
    // A wait failed for every socket at once: each ends with this outcome.
    std::vector<Finished> failAll(const EchoOutcome& outcome);

  private:
    struct Entry {
        std::shared_ptr<ProbeCancellation> cancellation; // outlives the exchange that reads it
        std::unique_ptr<ProbeExchange> exchange;
        Done done;
    };
    std::map<int, Entry> m_byFd;
};

// The engine could not get a descriptor or its thread: the process or the
// system is out of them. A complete sentence that a user can be shown.
class ProbeEngineError : public std::runtime_error {
  public:
    // step: what the engine could not do, such as "start its thread".
    ProbeEngineError(const char* step, int error);
};

// Outcomes waiting for the thread that started their probes, with one queued
// call on its way to hand them over.
struct ProbeOutbox {
    std::mutex mutex;
    std::vector<RunningProbes::Finished> finished;
};

// Runs accepted probes, at most maxRunning at a time and the rest in the order
// they came, on one I/O thread that waits for all their sockets with epoll and
// for their deadlines with the wait's timeout: no thread or wake-up per probe,
// no spinning, and no timer at all while idle. Finished probes reach the
// creating thread in batches: one queued call carries every outcome that one
// wake-up produced.
class ProbeEngine {
  public:
    using Done = RunningProbes::Done;

    // Throws ProbeEngineError when its descriptors or its thread cannot be had.
    explicit ProbeEngine(int maxRunning, ExchangeFactory factory = echoExchange);
    // Stops the I/O thread; probes still outstanding are dropped unanswered.
    ~ProbeEngine();
    ProbeEngine(const ProbeEngine&) = delete;
    ProbeEngine& operator=(const ProbeEngine&) = delete;

    int maxRunning() const { return m_maxRunning; }
    // On the creating thread; done runs there later with the outcome.
    void start(QString target, std::shared_ptr<ProbeCancellation> cancellation, Done done);
    // Some cancellation was set: look now rather than at the end of the poll slice.
    void wake();
    // Blocks until every started probe's outcome is on its way to done.
    void waitForDone();
    // For when the creating thread will not run its event loop again (the
    // program ends): lets go of the outcomes on their way, undelivered, with
    // everything their done callbacks hold. Call after waitForDone().
    void dropUndelivered();

  private:
    struct Pending {
        QString target;
        std::shared_ptr<ProbeCancellation> cancellation;
        Done done;
    };
    void run();
    void deliver(std::vector<RunningProbes::Finished> batch);

    const int m_maxRunning;
    const ExchangeFactory m_factory;
    std::shared_ptr<ProbeOutbox> m_outbox;
    std::unique_ptr<QObject> m_receiver; // lives on the creating thread, holds the outbox
    int m_epoll = -1;
    int m_wakeFd = -1;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Pending> m_pending;
    int m_outstanding = 0;
    bool m_stopping = false;
    bool m_waiting = false; // the I/O thread is in (or about to enter) a wait that needs a wake-up
    std::thread m_thread;
};

} // namespace vx::host
