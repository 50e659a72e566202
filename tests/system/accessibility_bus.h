#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <utility>

namespace vx::test {

// A desktop session's accessibility bus, private to one test: a session bus of
// its own on which D-Bus starts at-spi's bus launcher, which runs the
// accessibility bus and its registry, as a desktop session does, and on which
// a screen reader has said that it runs. Everything it started ends with it.
class AccessibilityBus {
  public:
    // The launcher publishes the accessibility bus on this X display too.
    explicit AccessibilityBus(const QString& display);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool running() const { return m_failure.isEmpty(); }
    const QString& failure() const { return m_failure; }
    // What a program needs to reach this bus: its address and a runtime
    // folder of the test's own (never the user's).
    QList<std::pair<QString, QString>> clientEnvironment() const;

  private:
    QTemporaryDir m_folder;
    QString m_runtime;
    QProcess m_daemon;
    QString m_address;
    QString m_failure;
};

} // namespace vx::test
