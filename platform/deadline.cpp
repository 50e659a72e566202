/*
 * Races a one-shot timer against callers of end(); both take the same path, which emits ended()
 * once.
 */
#include "platform/deadline.h"

namespace vx {

Deadline::Deadline(std::chrono::milliseconds limit) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Deadline::end);
    m_timer.start(limit);
}

void Deadline::end() {
    if (m_ended)
        return;
    // Set before the signal, so a slot that calls end() again returns at once.
    m_ended = true;
    m_timer.stop();
    emit ended();
}

} // namespace vx
