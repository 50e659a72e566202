#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace vx {

// Ends a wait at whichever comes first: end() from the awaited work, or the
// limit. It ends once; a later end() does nothing. Precise, because Qt's
// default timers may fire up to 5 % early.
class Deadline : public QObject {
    Q_OBJECT
  public:
    explicit Deadline(std::chrono::milliseconds limit);

    bool hasEnded() const { return m_ended; }
    void end();

  signals:
    void ended();

  private:
    QTimer m_timer;
    bool m_ended = false;
};

} // namespace vx
