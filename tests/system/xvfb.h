#pragma once

#include <QProcess>
#include <QString>

namespace vx::test {

// A private X server for one test, on a display number nobody uses.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();

    bool running() const { return m_ready; }
    QString display() const { return QStringLiteral(":%1").arg(m_number); }
    const QString& failure() const { return m_failure; }

private:
    QProcess m_server;
    int m_number = -1;
    bool m_ready = false;
    QString m_failure;
};

} // namespace vx::test
