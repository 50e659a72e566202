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

BinaryMessenger::~BinaryMessenger() {
    // Whoever waits is told now, while everything it may touch still exists:
    // a task waiting for a reply that never came would stay suspended, and
    // its frame and everything it holds would never be freed. What they ask
    // for meanwhile is not delivered but ends on the next pass.
    m_closing = true;
    while (!m_waiting.empty()) {
        std::map<ReplyId, Reply> ending;
        ending.swap(m_waiting);
        for (auto& [id, onReply] : ending)
            onReply(std::nullopt);
    }
}

void BinaryMessenger::send(const QString& channel, QByteArray message, Reply onReply) {
    const ReplyId id = m_nextId++;
    if (onReply)
        m_waiting.emplace(id, std::move(onReply));
    if (m_closing)
        return;
    QMetaObject::invokeMethod(
        this, [this, channel, message = std::move(message), id] { deliver(channel, message, id); },
        Qt::QueuedConnection);
}

void BinaryMessenger::finish(ReplyId id, std::optional<QByteArray> reply) {
    const auto waiting = m_waiting.find(id);
    if (waiting == m_waiting.end())
        return;
    // Taken out first: the reply may send again, or end this messenger.
    const Reply onReply = std::move(waiting->second);
    m_waiting.erase(waiting);
    onReply(std::move(reply));
}

void BinaryMessenger::deliver(const QString& channel, const QByteArray& message, ReplyId id) {
    const auto handler = m_handlers.constFind(channel);
    if (handler == m_handlers.constEnd()) {
        finish(id, std::nullopt);
        return;
    }
    auto answered = std::make_shared<std::atomic_bool>(false);
    QPointer<BinaryMessenger> self(this);
    Responder respond = [self, answered, id](QByteArray reply) {
        if (answered->exchange(true) || !self)
            return;
        // An answer given later on the messenger's own thread is delivered at
        // once; one given inside the handler, or from another thread, goes
        // through the event loop, so the caller is never re-entered.
        if (self->thread() == QThread::currentThread() && self->m_handlerDepth == 0)
            self->finish(id, std::move(reply));
        else
            QMetaObject::invokeMethod(
                self.data(),
                [messenger = self.data(), id, reply = std::move(reply)] {
                    messenger->finish(id, reply);
                },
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
