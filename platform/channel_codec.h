#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <optional>

namespace vx {

// True when the value uses only what crosses a channel: null, bool, integer,
// 64-bit real, text, list, and map with text keys, nested at most
// kMaxChannelDepth deep. The limit is counted from the value a call or an
// answer carries; the envelope around it does not count.
bool isChannelValue(const QCborValue& value);
inline constexpr int kMaxChannelDepth = 32;

QByteArray encodeChannelValue(const QCborValue& value);
// Nothing when the bytes are not exactly one well-formed channel value.
std::optional<QCborValue> decodeChannelValue(const QByteArray& bytes);

struct MethodCall {
    QString method;
    QCborValue argument = QCborValue(nullptr); // an absent argument is null
};

// The ways a call can end. NoHandler (nobody listens on the channel) and
// Undecodable (the reply's bytes are no answer) are the caller side's own
// verdicts and are never sent, so no error code a peer sends can pose as them.
struct MethodResult {
    enum class Kind { Success, Error, NotImplemented, NoHandler, Undecodable };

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
    static MethodResult undecodable();

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
};

QByteArray encodeMethodCall(const MethodCall& call);
std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);

// True for a result a handler can send: Success, Error or NotImplemented
// whose value and details are channel values.
bool isSendable(const MethodResult& result);
// Throws std::invalid_argument for a result that is not sendable.
QByteArray encodeMethodResult(const MethodResult& result);
// A reply that does not decode gives an Undecodable result.
MethodResult decodeMethodResult(const QByteArray& bytes);

// The error replies of the channel itself: a call that could not be decoded,
// and a handler's answer that could not be encoded.
inline constexpr auto kMalformedCallCode = "malformed-call";
inline constexpr auto kUnencodableReplyCode = "unencodable-reply";

} // namespace vx
