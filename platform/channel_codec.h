#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <optional>

namespace vx {

// True when the value uses only what crosses a channel: null, bool, integer,
// 64-bit real, text, list, and map with text keys, nested at most
// kMaxChannelDepth deep.
bool isChannelValue(const QCborValue& value);
inline constexpr int kMaxChannelDepth = 32;

QByteArray encodeChannelValue(const QCborValue& value);
// Nothing when the bytes are not exactly one well-formed channel value.
std::optional<QCborValue> decodeChannelValue(const QByteArray& bytes);

struct MethodCall {
    QString method;
    QCborValue argument = QCborValue(nullptr); // an absent argument is null
};

// The four ways a call can end. NoHandler is the messenger's own verdict
// (nobody listens on the channel) and is never sent by a handler.
struct MethodResult {
    enum class Kind { Success, Error, NotImplemented, NoHandler };

    Kind kind = Kind::NotImplemented;
    QCborValue value = QCborValue(nullptr);   // Success
    QString code;                             // Error
    QString message;                          // Error
    QCborValue details = QCborValue(nullptr); // Error

    static MethodResult success(QCborValue value);
    static MethodResult error(QString code, QString message,
                              QCborValue details = QCborValue(nullptr));
    static MethodResult notImplemented();
    static MethodResult noHandler();

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
};

QByteArray encodeMethodCall(const MethodCall& call);
std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);

// NoHandler cannot be encoded: it is decided by the messenger, not a peer.
QByteArray encodeMethodResult(const MethodResult& result);
// A reply that does not decode becomes an error result with code
// kMalformedReplyCode, so callers handle it like any other error reply.
MethodResult decodeMethodResult(const QByteArray& bytes);

inline constexpr auto kMalformedReplyCode = "malformed-reply";
inline constexpr auto kMalformedCallCode = "malformed-call";

} // namespace vx
