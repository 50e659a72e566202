#include "lookup_pool.h"

namespace vx {

QThreadPool& lookupPool() {
    // One lookup runs at a time (the resolver stays busy until it ends); a
    // second thread is spare for one that ended late.
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return *pool;
}

} // namespace vx
