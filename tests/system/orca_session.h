#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace vx::test {

// Debian's Orca screen reader, running in a session's environment with
// speech-dispatcher and espeak-ng speaking into a file, as a blind user's
// desktop runs it. What it hears is read from its own log of every string it
// sends to speech. It runs in a process namespace of its own, so that it
// neither sees nor is refused by any other Orca of the same user on the
// machine; everything it started ends with it, by process id.
class Orca {
  public:
    // `session`: DISPLAY, the session bus and the runtime folder.
    explicit Orca(const QProcessEnvironment& session);
    ~Orca();
    Orca(const Orca&) = delete;
    Orca& operator=(const Orca&) = delete;

    // Empty once Orca has started speaking.
    const QString& failure() const { return m_failure; }
    // Orca's whole debug log: the events it heard and what it made of them.
    const QString& logPath() const { return m_log; }
    // Every string sent to speech so far, in order.
    QStringList spoken();
    // Waits (up to `limit` ms) for a string from index `from` of spoken() on
    // that meets the condition; its index, or none.
    std::optional<qsizetype> waitForSpeech(const std::function<bool(const QString&)>& condition,
                                           qsizetype from, int limit = 30000);
    // Waits until Orca has sent nothing new for `quiet` ms (at most `limit`).
    void waitForQuiet(int quiet = 1500, int limit = 15000);

  private:
    QTemporaryDir m_folder;
    QProcess m_speechServer;
    QProcess m_reader;
    QString m_log;
    QStringList m_spoken;
    qint64 m_read = 0;
    QByteArray m_partial;
    QString m_failure;
};

} // namespace vx::test
