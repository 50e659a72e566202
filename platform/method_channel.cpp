#include "platform/method_channel.h"

#include "platform/deadline.h"

#include <QCoreApplication>
#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

namespace vx {

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : m_messenger(messenger), m_name(std::move(name)) {
    if (!messenger)
        throw std::invalid_argument("a method channel needs a messenger");
}

void MethodChannel::setMethodCallHandler(CallHandler handler) {
    if (!m_messenger)
        return;
    if (!handler) {
        m_messenger->setHandler(m_name, {});
        return;
    }
    m_messenger->setHandler(
        m_name, [handler = std::move(handler)](const QByteArray& message,
                                               const BinaryMessenger::Responder& respond) {
            const auto call = decodeMethodCall(message);
            if (!call) {
                respond(encodeMethodResult(MethodResult::error(
                    kMalformedCallCode, QStringLiteral("The call could not be decoded."))));
                return;
            }
            handler(*call, [respond](const MethodResult& result) {
                // An answer that cannot cross still ends the call, as an error:
                // throwing here would end the program from inside the handler.
                respond(encodeMethodResult(
                    isSendable(result)
                        ? result
                        : MethodResult::error(kUnencodableReplyCode,
                                              QStringLiteral("The reply could not be encoded."))));
            });
        });
}

void MethodChannel::invokeMethod(const QString& method, const QCborValue& argument,
                                 ResultCallback onResult) const {
    const QByteArray message = encodeMethodCall({method, argument});
    if (!m_messenger) {
        // The engine is gone: nobody can answer, which is what NoHandler says.
        // Still answered on a later turn, never inside this call.
        if (onResult)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [onResult = std::move(onResult)] { onResult(MethodResult::noHandler()); },
                Qt::QueuedConnection);
        return;
    }
    m_messenger->send(m_name, message,
                      [onResult = std::move(onResult)](std::optional<QByteArray> reply) {
                          if (!onResult)
                              return;
                          onResult(reply ? decodeMethodResult(*reply) : MethodResult::noHandler());
                      });
}

QCoro::Task<std::optional<MethodResult>>
MethodChannel::call(QString method, QCborValue argument, std::chrono::milliseconds deadline) const {
    // Ends with the answer, or with nothing at the deadline, whichever is
    // first; an answer after the deadline, or after the caller left, is dropped.
    struct Pending {
        explicit Pending(std::chrono::milliseconds limit) : deadline(limit) {}
        Deadline deadline;
        std::optional<MethodResult> answer;
    };
    auto pending = std::make_shared<Pending>(deadline);
    std::weak_ptr<Pending> weak = pending;
    invokeMethod(method, argument, [weak](MethodResult result) {
        const std::shared_ptr<Pending> waiter = weak.lock();
        if (!waiter || waiter->deadline.hasEnded())
            return;
        waiter->answer = std::move(result);
        waiter->deadline.end();
    });
    if (!pending->deadline.hasEnded()) {
        // Named first: GCC 12 may destroy temporaries of a co_await expression twice.
        auto ending = qCoro(&pending->deadline, &Deadline::ended);
        co_await ending;
    }
    co_return std::move(pending->answer);
}

} // namespace vx
