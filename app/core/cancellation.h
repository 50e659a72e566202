#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vx {

// Cooperative cancel token: a flag set once, and actions run on every cancel.
// Used on one thread only.
class Cancellation {
  public:
    using Action = std::function<void()>;
    using ActionId = std::uint64_t;

    bool isCancelled() const { return m_cancelled; }

    // Runs every registered action in order; an action may remove itself or
    // others, and every action registered when cancel began still runs once.
    void cancel();
    // Runs the action at once, unregistered, when already cancelled.
    ActionId add(Action action);
    // Does nothing when the id is not registered.
    void remove(ActionId id);

  private:
    struct Entry {
        ActionId id;
        Action action;
    };

    bool m_cancelled = false;
    ActionId m_nextId = 1;
    std::vector<Entry> m_callbacks;
};

} // namespace vx
