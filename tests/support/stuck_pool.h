#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <optional>

namespace vx::test {

// Keeps every thread of a pool busy until released.
class StuckPool {
  public:
    explicit StuckPool(QThreadPool& pool) : m_pool(pool) {
        for (int i = 0; i < pool.maxThreadCount(); ++i)
            pool.start([this] { m_release.acquire(); });
    }
    ~StuckPool() {
        m_release.release(m_pool.maxThreadCount());
        m_pool.waitForDone();
    }

  private:
    QThreadPool& m_pool;
    QSemaphore m_release;
};

// The shared pool as on a single-core machine, its one thread stuck while
// this lives.
class StuckSharedPool {
  public:
    StuckSharedPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        m_stuck.emplace(*QThreadPool::globalInstance());
    }
    ~StuckSharedPool() {
        m_stuck.reset();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }

  private:
    int m_threads;
    std::optional<StuckPool> m_stuck;
};

} // namespace vx::test
