#include "probe_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using vx::host::ProbeQueue;

namespace {

TEST(ProbeQueue, RunsEveryOperationWithAtMostTheThreadLimitAtOnce) {
    for (const int limit : {1, 3, 16}) {
        SCOPED_TRACE(limit);
        std::atomic<int> running = 0, maxRunning = 0, done = 0;
        {
            ProbeQueue queue(limit);
            EXPECT_EQ(queue.maxThreadCount(), limit);
            for (int i = 0; i < 200; ++i)
                queue.start([&, i] {
                    const int now = ++running;
                    int seen = maxRunning.load();
                    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {}
                    std::this_thread::sleep_for(std::chrono::microseconds(i % 7 == 0 ? 500 : 20));
                    --running;
                    ++done;
                });
            queue.waitForDone();
            EXPECT_EQ(done.load(), 200);
            for (int i = 0; i < 10; ++i) // still works after going idle
                queue.start([&] { ++done; });
        } // the destructor waits for the rest
        EXPECT_EQ(done.load(), 210);
        EXPECT_LE(maxRunning.load(), limit);
        EXPECT_GE(maxRunning.load(), 1);
    }
}

TEST(ProbeQueue, StartsOperationsInTheOrderTheyWereAdded) {
    std::vector<int> order;
    ProbeQueue queue(1);
    for (int i = 0; i < 50; ++i)
        queue.start([&order, i] { order.push_back(i); });
    queue.waitForDone();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_THROW(ProbeQueue(0), std::invalid_argument);
}

} // namespace

namespace {

// Operations added in a burst while one worker is looking for work must still
// spread over the idle threads, not wait behind that one worker.
TEST(ProbeQueue, ABurstRunsInParallelEvenWithAWorkerAwake) {
    ProbeQueue queue(4, std::chrono::seconds(2)); // one worker surely still awake
    std::atomic<int> running = 0, maxRunning = 0;
    const auto slow = [&] {
        const int now = ++running;
        int seen = maxRunning.load();
        while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --running;
    };
    for (int i = 0; i < 4; ++i)
        queue.start(slow);
    queue.waitForDone(); // four threads exist and go idle; one stays awake briefly
    maxRunning = 0;
    for (int i = 0; i < 4; ++i)
        queue.start(slow);
    queue.waitForDone();
    EXPECT_EQ(maxRunning.load(), 4);
}

} // namespace
