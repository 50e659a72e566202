#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vx::host {

// Runs probe operations on at most maxThreadCount worker threads, in the
// order they were added.
//
// A worker that runs out of work keeps looking for a short while before it
// sleeps (one worker at a time does so). During a sweep a new probe arrives
// every few tens of microseconds, and handing it to a thread that is still
// awake avoids a sleep and a wake-up per probe, which cost more than the
// probe itself on a loaded or virtual machine.
class ProbeQueue {
public:
    static constexpr std::chrono::microseconds kStayAwake{200};

    explicit ProbeQueue(int maxThreadCount, std::chrono::microseconds stayAwake = kStayAwake);
    // Waits for every added operation to finish. Must not run on one of the
    // queue's own threads.
    ~ProbeQueue();

    ProbeQueue(const ProbeQueue&) = delete;
    ProbeQueue& operator=(const ProbeQueue&) = delete;

    int maxThreadCount() const { return m_maxThreads; }
    void start(std::function<void()> operation);
    // Blocks until the queue is empty and no operation runs.
    void waitForDone();

private:
    void work();
    bool takeNextWhileAwake(std::function<void()>& operation, std::unique_lock<std::mutex>& lock);

    const int m_maxThreads;
    const std::chrono::microseconds m_stayAwake;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_pending;
    std::vector<std::thread> m_threads;
    int m_sleeping = 0;
    int m_awakeIdle = 0; // looking for work without sleeping
    int m_running = 0;
    bool m_stopping = false;
};

} // namespace vx::host
