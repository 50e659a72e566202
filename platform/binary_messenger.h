#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace vx {

// Carries opaque messages between the app library and the host on named
// channels. Everything is delivered on a later turn of the messenger's event
// loop: a handler never runs inside send(), and a reply never arrives inside
// the handler's respond call, so callers are never re-entered. Every reply
// that is still to come when the messenger goes ends then, as nothing.
class BinaryMessenger : public QObject {
    Q_OBJECT
  public:
    // Nothing means that no handler was registered on the channel.
    using Reply = std::function<void(std::optional<QByteArray>)>;
    // May be called from any thread, once; later calls are ignored.
    using Responder = std::function<void(QByteArray)>;
    using Handler = std::function<void(QByteArray message, Responder respond)>;

    explicit BinaryMessenger(QObject* parent = nullptr);
    // Ends every waiting reply with nothing, and so the replies asked for while
    // those end, until none waits.
    ~BinaryMessenger() override;
    BinaryMessenger(const BinaryMessenger&) = delete;
    BinaryMessenger& operator=(const BinaryMessenger&) = delete;

    // An empty handler removes the channel's handler.
    void setHandler(const QString& channel, const Handler& handler);
    // On the messenger's thread.
    void send(const QString& channel, QByteArray message, Reply onReply);

  private:
    using ReplyId = quint64;
    void deliver(const QString& channel, const QByteArray& message, ReplyId id);
    // Hands the reply to whoever waits for it, once; nothing when none waits.
    void finish(ReplyId id, std::optional<QByteArray> reply);

    QHash<QString, Handler> m_handlers;
    // The replies still to come, by the order they were asked for.
    std::map<ReplyId, Reply> m_waiting;
    ReplyId m_nextId = 1;
    bool m_closing = false;
    int m_handlerDepth = 0; // > 0 while a handler runs on this thread
};

} // namespace vx
