#pragma once

#include "platform/binary_messenger.h"
#include "platform/channel_codec.h"

#include <QCborValue>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace vx {

// A named channel of method calls over a BinaryMessenger. Answers always
// arrive asynchronously on the messenger's thread.
class MethodChannel {
  public:
    using ResultCallback = std::function<void(MethodResult)>;
    // The handler answers each call exactly once, possibly later and from
    // another thread. An answer that cannot be sent (NoHandler, Undecodable, a
    // value outside the channel set) reaches the caller as the error
    // kUnencodableReplyCode.
    using CallHandler = std::function<void(const MethodCall& call, ResultCallback answer)>;

    MethodChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return m_name; }

    // An empty handler removes it; calls then end with NoHandler.
    void setMethodCallHandler(CallHandler handler);

    // Throws std::invalid_argument when the argument cannot cross a channel.
    void invokeMethod(const QString& method, const QCborValue& argument,
                      ResultCallback onResult) const;

    // Nothing when no answer came within the deadline; a later answer is dropped.
    QCoro::Task<std::optional<MethodResult>> call(QString method, QCborValue argument,
                                                  std::chrono::milliseconds deadline) const;

  private:
    QPointer<BinaryMessenger> m_messenger;
    QString m_name;
};

} // namespace vx
