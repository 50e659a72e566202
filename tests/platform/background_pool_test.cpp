/*
 * Holds the shared pool stuck for the whole test and one kind's pool stuck per outer pass, then
 * starts a task on each other kind's pool and gives it 2000 ms to run.
 */
#include "background_pool.h"
#include "stuck_pool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace vx;

namespace {

TEST(BackgroundPool, WorkOfOneKindRunsWhileAnotherKindAndTheSharedPoolAreStuck) {
    const BackgroundWork kinds[] = {BackgroundWork::NameLookup, BackgroundWork::HostsFile,
                                    BackgroundWork::NetworkSnapshot};
    test::StuckSharedPool shared;
    for (const BackgroundWork stuckKind : kinds) {
        test::StuckPool stuck(backgroundPool(stuckKind));
        for (const BackgroundWork kind : kinds) {
            if (kind == stuckKind)
                continue;
            std::atomic<bool> ran = false;
            backgroundPool(kind).start([&ran] { ran = true; });
            EXPECT_TRUE(test::waitUntil([&] { return ran.load(); }, 2000))
                << static_cast<int>(kind) << " waited for " << static_cast<int>(stuckKind);
            // The task writes to ran by reference, so the pool must be idle before ran leaves
            // scope.
            backgroundPool(kind).waitForDone();
        }
    }
}

} // namespace
