#pragma once

#include <memory>
#include <mutex>

namespace vx::host {

// The cancel flag of one accepted probe, shared between the main thread
// (which sets it on "cancel") and the I/O thread running the probe.
struct ProbeCancellation {
    std::mutex lock;
    bool value = false;

    void cancel() {
        std::lock_guard guard(lock);
        value = true;
    }
    bool isCancelled() {
        std::lock_guard guard(lock);
        return value;
    }
};

} // namespace vx::host
