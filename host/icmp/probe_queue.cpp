/*
 * Runs queued operations on worker threads that are created on demand and kept until the
 * destructor joins them. start() appends an operation and picks who runs it: the awake worker, a
 * sleeping one or a new thread. Each thread loops in work(), taking the oldest operation, running
 * it off the lock and, when none is left, watching the queue briefly before it sleeps on m_wake.
 * m_mutex guards the queue and the counters these choices rest on.
 */
#include "probe_queue.h"

#include <chrono>
#include <stdexcept>

namespace vx::host {
ProbeQueue::ProbeQueue(int maxThreadCount, std::chrono::microseconds stayAwake)
    : m_maxThreads(maxThreadCount), m_stayAwake(stayAwake) {
    if (maxThreadCount < 1)
        throw std::invalid_argument("a probe queue needs at least one thread");
}

ProbeQueue::~ProbeQueue() {
    // Draining comes before m_stopping is set, so operations already queued still run.
    waitForDone();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void ProbeQueue::start(std::function<void()> operation) {
    std::unique_lock lock(m_mutex);
    m_pending.push_back(std::move(operation));
    // Each awake worker takes one operation; any more need another thread.
    if (static_cast<int>(m_pending.size()) <= m_awakeIdle)
        return;
    if (m_sleeping > 0) {
        lock.unlock();
        m_wake.notify_one();
        return;
    }
    if (static_cast<int>(m_threads.size()) < m_maxThreads)
        m_threads.emplace_back([this] { work(); });
    // Otherwise every thread is busy; the first to finish takes it.
}

void ProbeQueue::waitForDone() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending.empty() && m_running == 0; });
}

// Enters and returns with the lock held, releasing it around each yield so that start() can add
// work. With one worker watching, a first queued operation needs no signal (1 <= 1), but a second
// one does (2 > 1).
bool ProbeQueue::takeNextWhileAwake(std::function<void()>& operation,
                                    std::unique_lock<std::mutex>& lock) {
    // Only one worker stays awake; the others sleep at once.
    if (m_awakeIdle > 0)
        return false;
    ++m_awakeIdle;
    const auto until = std::chrono::steady_clock::now() + m_stayAwake;
    while (m_pending.empty() && !m_stopping && std::chrono::steady_clock::now() < until) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    --m_awakeIdle;
    // A worker that just finished may have taken the operation first, so the queue is checked
    // again.
    if (m_pending.empty())
        return false;
    operation = std::move(m_pending.front());
    m_pending.pop_front();
    return true;
}

void ProbeQueue::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::function<void()> operation;
        if (!m_pending.empty()) {
            operation = std::move(m_pending.front());
            m_pending.pop_front();
        } else if (!takeNextWhileAwake(operation, lock)) {
            if (m_stopping)
                return;
            ++m_sleeping;
            m_wake.wait(lock, [this] { return !m_pending.empty() || m_stopping; });
            --m_sleeping;
            continue;
        }
        ++m_running;
        lock.unlock();
        operation();
        operation = nullptr; // released off the lock, before counting as done
        lock.lock();
        --m_running;
        if (m_pending.empty() && m_running == 0)
            m_done.notify_all();
    }
}

} // namespace vx::host
