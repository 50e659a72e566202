#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vx {

// Carries opaque messages between the app library and the host on named
// channels. Everything is delivered on a later turn of the messenger's event
// loop: a handler never runs inside send(), and a reply never arrives inside
// the handler's respond call, so callers are never re-entered.
class BinaryMessenger : public QObject {
    Q_OBJECT
  public:
    // Nothing means that no handler was registered on the channel.
    using Reply = std::function<void(std::optional<QByteArray>)>;
    // May be called from any thread, once; later calls are ignored.
    using Responder = std::function<void(QByteArray)>;
    using Handler = std::function<void(QByteArray message, Responder respond)>;

    explicit BinaryMessenger(QObject* parent = nullptr);

    // An empty handler removes the channel's handler.
    void setHandler(const QString& channel, const Handler& handler);
    void send(const QString& channel, QByteArray message, Reply onReply);

  private:
    void deliver(const QString& channel, const QByteArray& message, const Reply& onReply);

    QHash<QString, Handler> m_handlers;
    int m_handlerDepth = 0; // > 0 while a handler runs on this thread
};

} // namespace vx
