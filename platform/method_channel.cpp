#include "platform/method_channel.h"

#include "platform/deadline.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <utility>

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

namespace {

// One awaited call: ends with its answer, or with nothing at the deadline,
// whichever is first. The waiting task resumes on a later turn of the event
// loop, except when nothing can answer: a messenger that goes ends its calls
// so, and no turn of the loop may come after it.
struct PendingCall {
    explicit PendingCall(std::chrono::milliseconds limit) : deadline(limit) {}
    Deadline deadline;
    std::optional<MethodResult> answer;
    std::coroutine_handle<> waiter;

    void resume() {
        if (const std::coroutine_handle<> waiting = std::exchange(waiter, {}))
            waiting.resume();
    }
};

struct CallEnded {
    std::shared_ptr<PendingCall> pending;
    bool await_ready() const noexcept { return pending->deadline.hasEnded(); }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { pending->waiter = waiting; }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<std::optional<MethodResult>>
MethodChannel::call(QString method, QCborValue argument, std::chrono::milliseconds deadline) const {
    // An answer after the deadline, or after the caller left, is dropped.
    auto pending = std::make_shared<PendingCall>(deadline);
    std::weak_ptr<PendingCall> weak = pending;
    // The deadline resumes the task from the event loop, never from inside
    // the timer that the task frees as it ends.
    QObject::connect(
        &pending->deadline, &Deadline::ended, QCoreApplication::instance(),
        [weak] {
            if (const std::shared_ptr<PendingCall> waiter = weak.lock())
                waiter->resume();
        },
        Qt::QueuedConnection);
    invokeMethod(method, argument, [weak](MethodResult result) {
        // Held until the task has run on, which may free its own share.
        const std::shared_ptr<PendingCall> waiter = weak.lock();
        if (!waiter || waiter->deadline.hasEnded())
            return;
        const bool nobodyAnswers = result.kind == MethodResult::Kind::NoHandler;
        waiter->answer = std::move(result);
        waiter->deadline.end();
        if (nobodyAnswers)
            waiter->resume();
    });
    co_await CallEnded{pending};
    co_return std::move(pending->answer);
}

} // namespace vx
