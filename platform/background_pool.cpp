#include "background_pool.h"

#include <stdexcept>

namespace vx {
namespace {

QThreadPool* makePool(int maxThreads) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(maxThreads);
    return pool;
}

} // namespace

QThreadPool& backgroundPool(BackgroundWork kind) {
    // One lookup runs at a time (the resolver is busy until it ends); reads
    // of the hosts file are short; snapshots may overlap.
    static QThreadPool* const lookups = makePool(2);
    static QThreadPool* const hostsFiles = makePool(2);
    static QThreadPool* const snapshots = makePool(4);
    switch (kind) {
    case BackgroundWork::NameLookup:
        return *lookups;
    case BackgroundWork::HostsFile:
        return *hostsFiles;
    case BackgroundWork::NetworkSnapshot:
        return *snapshots;
    }
    throw std::invalid_argument("unknown kind of background work");
}

} // namespace vx
