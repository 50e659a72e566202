#pragma once

#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>

#include <utility>

namespace vx::test {

// A private X server for one test, on a display number nobody uses.
class Xvfb {
  public:
    explicit Xvfb(QSize screen = QSize(1600, 1000));
    ~Xvfb();

    bool running() const { return m_ready; }
    QString display() const { return QStringLiteral(":%1").arg(m_number); }
    const QString& failure() const { return m_failure; }
    // What a Qt program needs to draw on this server: the display, the xcb
    // platform, and a session bus address that leads nowhere. Without one,
    // D-Bus autolaunches a daemon for the display that outlives the test.
    QList<std::pair<QString, QString>> clientEnvironment() const;

  private:
    QProcess m_server;
    int m_number = -1;
    bool m_ready = false;
    QString m_failure;
};

} // namespace vx::test
