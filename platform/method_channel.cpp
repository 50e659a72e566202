#include "method_channel.h"

#include <QCoreApplication>
#include <QObject>
#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

namespace vx {
namespace {

class PendingAnswer : public QObject {
    Q_OBJECT
signals:
    void answered(vx::MethodResult result);
};

} // namespace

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
        m_name, [handler = std::move(handler)](QByteArray message,
                                               BinaryMessenger::Responder respond) {
            const auto call = decodeMethodCall(message);
            if (!call) {
                respond(encodeMethodResult(MethodResult::error(
                    kMalformedCallCode, QStringLiteral("The call could not be decoded."))));
                return;
            }
            handler(*call, [respond](MethodResult result) {
                respond(encodeMethodResult(result));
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
                          onResult(reply ? decodeMethodResult(*reply)
                                         : MethodResult::noHandler());
                      });
}

QCoro::Task<std::optional<MethodResult>>
MethodChannel::call(QString method, QCborValue argument,
                    std::chrono::milliseconds deadline) const {
    auto pending = std::make_shared<PendingAnswer>();
    std::weak_ptr<PendingAnswer> weak = pending;
    invokeMethod(method, argument, [weak](MethodResult result) {
        if (auto waiter = weak.lock())
            emit waiter->answered(result);
    });
    // Named first: GCC 12 may destroy temporaries of a co_await expression twice.
    auto answered = qCoro(pending.get(), &PendingAnswer::answered, deadline);
    co_return co_await answered;
}

} // namespace vx

#include "method_channel.moc"
