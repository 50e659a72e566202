#include "platform/thread_pools.h"

namespace vx {

QThreadPool& newLastingPool(int maxThreads, int expiryMs) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(maxThreads);
    pool->setExpiryTimeout(expiryMs);
    return *pool;
}

QThreadPool& lookupPool() {
    // One lookup runs at a time (the resolver stays busy until it ends); a
    // second thread is spare for one that ended late.
    static QThreadPool& pool = newLastingPool(2);
    return pool;
}

} // namespace vx
