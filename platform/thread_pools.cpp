/*
 * Sets a heap-allocated thread pool's limits and returns it without ever deleting it.
 */
#include "platform/thread_pools.h"

namespace vx {

QThreadPool& newLastingPool(int maxThreads, int expiryMs) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(maxThreads);
    pool->setExpiryTimeout(expiryMs);
    return *pool;
}

} // namespace vx
