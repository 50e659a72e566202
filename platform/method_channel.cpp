#include "method_channel.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

namespace vx {
namespace {

// Ends with the answer, or with nothing at the deadline, whichever is first.
// The deadline timer is precise: Qt's default timers may fire 5 % early.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    explicit PendingAnswer(std::chrono::milliseconds deadline) {
        m_deadline.setTimerType(Qt::PreciseTimer);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { finish(std::nullopt); });
        m_deadline.start(deadline);
    }
    void finish(std::optional<vx::MethodResult> result) {
        if (m_finished)
            return;
        m_finished = true;
        m_deadline.stop();
        emit finished(std::move(result));
    }

signals:
    void finished(std::optional<vx::MethodResult> result);

private:
    QTimer m_deadline;
    bool m_finished = false;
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
                          onResult(reply ? decodeMethodResult(*reply)
                                         : MethodResult::noHandler());
                      });
}

QCoro::Task<std::optional<MethodResult>>
MethodChannel::call(QString method, QCborValue argument,
                    std::chrono::milliseconds deadline) const {
    auto pending = std::make_shared<PendingAnswer>(deadline);
    std::weak_ptr<PendingAnswer> weak = pending;
    invokeMethod(method, argument, [weak](MethodResult result) {
        if (auto waiter = weak.lock())
            waiter->finish(std::move(result));
    });
    // Named first: GCC 12 may destroy temporaries of a co_await expression twice.
    auto finished = qCoro(pending.get(), &PendingAnswer::finished);
    co_return co_await finished;
}

} // namespace vx

#include "method_channel.moc"
