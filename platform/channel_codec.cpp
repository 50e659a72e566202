#include "channel_codec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>

#include <stdexcept>

namespace vx {
namespace {

bool isChannelValueAt(const QCborValue& value, int depth) {
    if (depth > kMaxChannelDepth)
        return false;
    switch (value.type()) {
    case QCborValue::Null:
    case QCborValue::False:
    case QCborValue::True:
    case QCborValue::Integer:
    case QCborValue::Double:
    case QCborValue::String:
        return true;
    case QCborValue::Array: {
        const QCborArray array = value.toArray();
        for (const QCborValue& item : array)
            if (!isChannelValueAt(item, depth + 1))
                return false;
        return true;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            if (!it.key().isString() || !isChannelValueAt(it.value(), depth + 1))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// Result envelope: [0, value] | [1, code, message, details] | [2].
enum EnvelopeTag : qint64 { SuccessTag = 0, ErrorTag = 1, NotImplementedTag = 2 };

MethodResult malformedReply() {
    return MethodResult::error(kMalformedReplyCode, QStringLiteral("The reply could not be decoded."));
}

} // namespace

bool isChannelValue(const QCborValue& value) { return isChannelValueAt(value, 0); }

QByteArray encodeChannelValue(const QCborValue& value) {
    if (!isChannelValue(value))
        throw std::invalid_argument("value cannot cross a channel");
    return value.toCbor();
}

std::optional<QCborValue> decodeChannelValue(const QByteArray& bytes) {
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || error.offset != bytes.size() || !isChannelValue(value))
        return std::nullopt;
    return value;
}

MethodResult MethodResult::success(QCborValue value) {
    MethodResult r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodResult MethodResult::error(QString code, QString message, QCborValue details) {
    MethodResult r;
    r.kind = Kind::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    r.details = std::move(details);
    return r;
}

MethodResult MethodResult::notImplemented() { return MethodResult{}; }

MethodResult MethodResult::noHandler() {
    MethodResult r;
    r.kind = Kind::NoHandler;
    return r;
}

QByteArray encodeMethodCall(const MethodCall& call) {
    QCborMap envelope;
    envelope.insert(QStringLiteral("method"), call.method);
    envelope.insert(QStringLiteral("argument"),
                    call.argument.isUndefined() ? QCborValue(nullptr) : call.argument);
    return encodeChannelValue(envelope);
}

std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes) {
    const auto value = decodeChannelValue(bytes);
    if (!value || !value->isMap())
        return std::nullopt;
    const QCborMap envelope = value->toMap();
    const QCborValue method = envelope.value(QStringLiteral("method"));
    if (!method.isString() || envelope.size() > 2)
        return std::nullopt;
    const QCborValue argument = envelope.value(QStringLiteral("argument"));
    return MethodCall{method.toString(), argument.isUndefined() ? QCborValue(nullptr) : argument};
}

QByteArray encodeMethodResult(const MethodResult& result) {
    QCborArray envelope;
    switch (result.kind) {
    case MethodResult::Kind::Success:
        envelope = {SuccessTag, result.value};
        break;
    case MethodResult::Kind::Error:
        envelope = {ErrorTag, result.code, result.message, result.details};
        break;
    case MethodResult::Kind::NotImplemented:
        envelope = {NotImplementedTag};
        break;
    case MethodResult::Kind::NoHandler:
        throw std::invalid_argument("a no-handler result is never sent");
    }
    return encodeChannelValue(envelope);
}

MethodResult decodeMethodResult(const QByteArray& bytes) {
    const auto value = decodeChannelValue(bytes);
    if (!value || !value->isArray())
        return malformedReply();
    const QCborArray envelope = value->toArray();
    if (envelope.isEmpty() || !envelope.at(0).isInteger())
        return malformedReply();
    switch (envelope.at(0).toInteger()) {
    case SuccessTag:
        if (envelope.size() == 2)
            return MethodResult::success(envelope.at(1));
        break;
    case ErrorTag:
        if (envelope.size() == 4 && envelope.at(1).isString() && envelope.at(2).isString())
            return MethodResult::error(envelope.at(1).toString(), envelope.at(2).toString(),
                                       envelope.at(3));
        break;
    case NotImplementedTag:
        if (envelope.size() == 1)
            return MethodResult::notImplemented();
        break;
    default:
        break;
    }
    return malformedReply();
}

} // namespace vx
