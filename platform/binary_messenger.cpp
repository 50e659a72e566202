#include "platform/binary_messenger.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>

namespace vx {

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

void BinaryMessenger::setHandler(const QString& channel, const Handler& handler) {
    if (handler)
        m_handlers.insert(channel, handler);
    else
        m_handlers.remove(channel);
}

void BinaryMessenger::send(const QString& channel, QByteArray message, Reply onReply) {
    QMetaObject::invokeMethod(
        this,
        [this, channel, message = std::move(message), onReply = std::move(onReply)] {
            deliver(channel, message, onReply);
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::deliver(const QString& channel, const QByteArray& message,
                              const Reply& onReply) {
    const auto handler = m_handlers.constFind(channel);
    if (handler == m_handlers.constEnd()) {
        if (onReply)
            onReply(std::nullopt);
        return;
    }
    auto answered = std::make_shared<std::atomic_bool>(false);
    QPointer<BinaryMessenger> self(this);
    Responder respond = [self, answered, onReply](QByteArray reply) {
        if (answered->exchange(true) || !onReply || !self)
            return;
        // An answer given later on the messenger's own thread is delivered at
        // once; one given inside the handler, or from another thread, goes
        // through the event loop, so the caller is never re-entered.
        if (self->thread() == QThread::currentThread() && self->m_handlerDepth == 0)
            onReply(reply);
        else
            QMetaObject::invokeMethod(
                self.data(), [onReply, reply = std::move(reply)] { onReply(reply); },
                Qt::QueuedConnection);
    };
    // Copy: the handler may replace itself while it runs.
    Handler run = handler.value();
    ++m_handlerDepth;
    try {
        run(message, std::move(respond));
    } catch (...) {
        --m_handlerDepth;
        throw;
    }
    --m_handlerDepth;
}

} // namespace vx
