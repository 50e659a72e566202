#pragma once

#include "xvfb.h"

#include <QList>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace vx::test {

// A private Wayland compositor for one test: Debian's weston, drawing its
// outputs as windows on a private X server, so that key presses given to
// that server (xdotool) reach the compositor's clients as a keyboard's do.
// One output per size, placed left to right in that order.
class Weston {
  public:
    explicit Weston(const QList<QSize>& outputs = {QSize(1280, 720)});
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool running() const { return m_failure.isEmpty(); }
    const QString& failure() const { return m_failure; }
    // Skip, rather than fail, only for what the machine cannot give a test.
    bool machineLacksDisplay() const { return m_server && !m_server->running(); }
    // The X server that shows the outputs and takes the key presses.
    const Xvfb& server() const { return *m_server; }
    const QList<QSize>& outputs() const { return m_outputs; }
    // The compositor's socket, as an absolute path: a client finds it
    // whatever its own runtime folder is.
    QString socket() const;
    // The X window that shows the output with this index (0: the first),
    // in xdotool's notation; empty when there is none.
    QString outputWindow(qsizetype index) const { return m_outputWindows.value(index); }
    // Where the output's window lies on the X server (left to right).
    QPoint outputOrigin(qsizetype index) const;
    qint64 processId() const { return m_compositor.processId(); }
    // What the compositor wrote about itself, for failure messages.
    QString log() const;
    // What a Qt program needs to draw on this compositor: the socket, Qt's
    // Wayland platform, no X display to fall back to, and a session bus
    // address that leads nowhere.
    QList<std::pair<QString, QString>> clientEnvironment() const;
    // The names of the X server's variables a client must not see, so
    // that it cannot draw there instead.
    static QStringList hiddenFromClients();

  private:
    bool writeConfiguration(const QString& path) const;
    bool waitUntilReady();
    bool placeOutputWindows();
    bool xdotool(const QStringList& arguments, QByteArray* output = nullptr) const;

    QList<QSize> m_outputs;
    std::unique_ptr<Xvfb> m_server;
    QTemporaryDir m_folder;
    QString m_runtime;
    QString m_socketName;
    QProcess m_compositor;
    QStringList m_outputWindows;
    QString m_failure;
};

} // namespace vx::test
