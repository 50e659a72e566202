/*
 * Keeps cancel actions in the order they were added and runs them from a copy of the list.
 */
#include "core/cancellation.h"

#include <algorithm>
#include <stdexcept>

namespace vx {

void Cancellation::cancel() {
    // Set before the actions run, so one added by an action runs at once.
    m_cancelled = true;
    const std::vector<Entry> snapshot = m_callbacks;
    for (const Entry& entry : snapshot)
        entry.action();
}

Cancellation::ActionId Cancellation::add(Action action) {
    if (!action)
        throw std::invalid_argument("cannot register an empty cancel action");
    // Used up even when the action runs at once; removing that id later finds nothing.
    const ActionId id = m_nextId++;
    if (m_cancelled)
        action();
    else
        m_callbacks.push_back({id, std::move(action)});
    return id;
}

void Cancellation::remove(ActionId id) {
    const auto it = std::find_if(m_callbacks.begin(), m_callbacks.end(),
                                 [id](const Entry& entry) { return entry.id == id; });
    if (it != m_callbacks.end())
        m_callbacks.erase(it);
}

} // namespace vx
