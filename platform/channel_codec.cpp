/*
 * Converts channel values, method calls and their results to CBOR bytes and back. Both directions
 * pass through the same checks: decodeCbor() insists on a single whole item, and isChannelValue()
 * limits the types and the nesting. Encoders throw on a value that fails, while decoders return
 * nothing or an undecodable result, so bad bytes from a peer end as an ordinary outcome. Calls
 * travel as a map and results as an array whose first element is a tag.
 */
#include "platform/channel_codec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>

#include <stdexcept>

namespace vx {
namespace {

bool isChannelValueAt(const QCborValue& value, int depth) {
    // The outermost value is at depth 0 and depth 32 still passes. An integer inside 32 nested
    // arrays sits at depth 32 and is accepted; one more array puts it at 33 and the whole value is
    // refused. Stopping here also bounds the recursion.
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
        for (const auto& item : array)
            if (!isChannelValueAt(item, depth + 1))
                return false;
        return true;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        // Text keys add no depth of their own; only the values are checked one level down. An
        // empty map passes.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            if (!it.key().isString() || !isChannelValueAt(it.value(), depth + 1))
                return false;
        return true;
    }
    // Undefined, byte strings, tagged values and Qt's extended types such as dates and URLs end
    // here.
    default:
        return false;
    }
}

// Result envelope: [0, value] | [1, code, message, details] | [2].
enum EnvelopeTag : qint64 { SuccessTag = 0, ErrorTag = 1, NotImplementedTag = 2 };

// Exactly one well-formed CBOR item, whatever it holds.
std::optional<QCborValue> decodeCbor(const QByteArray& bytes) {
    QCborParserError error;
    QCborValue value = QCborValue::fromCbor(bytes, &error);
    // The parser stops after the first item, so the offset shows whether bytes are left over. The
    // two bytes 01 02 hold two integers: parsing ends at offset 1 of 2 and the input is refused.
    // Empty input fails with a parser error.
    if (error.error != QCborError::NoError || error.offset != bytes.size())
        return std::nullopt;
    return value;
}

} // namespace

bool isChannelValue(const QCborValue& value) {
    return isChannelValueAt(value, 0);
}

QByteArray encodeChannelValue(const QCborValue& value) {
    if (!isChannelValue(value))
        throw std::invalid_argument("value cannot cross a channel");
    return value.toCbor();
}

std::optional<QCborValue> decodeChannelValue(const QByteArray& bytes) {
    auto value = decodeCbor(bytes);
    if (!value || !isChannelValue(*value))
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

MethodResult MethodResult::notImplemented() {
    // Relies on the default kind being NotImplemented; changing that default in the struct would
    // change this result.
    return MethodResult{};
}

MethodResult MethodResult::noHandler() {
    MethodResult r;
    r.kind = Kind::NoHandler;
    return r;
}

MethodResult MethodResult::undecodable() {
    MethodResult r;
    r.kind = Kind::Undecodable;
    return r;
}

QByteArray encodeMethodCall(const MethodCall& call) {
    // Undefined is not a channel value, so an argument that was never set is sent as null instead
    // of being refused.
    const QCborValue argument = call.argument.isUndefined() ? QCborValue(nullptr) : call.argument;
    // Checked before it is wrapped, so the envelope's own map does not use up one of the permitted
    // levels.
    if (!isChannelValue(argument))
        throw std::invalid_argument("value cannot cross a channel");
    QCborMap envelope;
    envelope.insert(QStringLiteral("method"), call.method);
    envelope.insert(QStringLiteral("argument"), argument);
    return QCborValue(envelope).toCbor();
}

std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes) {
    const auto value = decodeCbor(bytes);
    if (!value || !value->isMap())
        return std::nullopt;
    const QCborMap envelope = value->toMap();
    const QCborValue method = envelope.value(QStringLiteral("method"));
    // A missing key yields undefined, which is not a string, so a call without a method name is
    // refused here. More than two entries are refused as well.
    if (!method.isString() || envelope.size() > 2)
        return std::nullopt;
    // Each value starts again at depth 0, matching how encodeMethodCall() counts.
    for (auto it = envelope.constBegin(); it != envelope.constEnd(); ++it)
        if (!it.key().isString() || !isChannelValue(it.value()))
            return std::nullopt;
    const QCborValue argument = envelope.value(QStringLiteral("argument"));
    return MethodCall{method.toString(), argument.isUndefined() ? QCborValue(nullptr) : argument};
}

// Used by the encoder before sending and by the decoder after parsing, so both ends hold to one
// rule. Only the field that belongs to the kind is checked: an error's value or a success's
// details are ignored, as neither is sent.
bool isSendable(const MethodResult& result) {
    switch (result.kind) {
    case MethodResult::Kind::Success:
        return isChannelValue(result.value);
    case MethodResult::Kind::Error:
        return isChannelValue(result.details);
    case MethodResult::Kind::NotImplemented:
        return true;
    case MethodResult::Kind::NoHandler:
    case MethodResult::Kind::Undecodable:
        return false;
    }
    // Reached only by a kind outside the enumerators.
    return false;
}

QByteArray encodeMethodResult(const MethodResult& result) {
    if (!isSendable(result))
        throw std::invalid_argument("result cannot be sent on a channel");
    QCborArray envelope;
    switch (result.kind) {
    case MethodResult::Kind::Success:
        envelope = {SuccessTag, result.value};
        break;
    case MethodResult::Kind::Error:
        envelope = {ErrorTag, result.code, result.message, result.details};
        break;
    default: // NotImplemented; the others were refused above
        envelope = {NotImplementedTag};
        break;
    }
    return QCborValue(envelope).toCbor();
}

MethodResult decodeMethodResult(const QByteArray& bytes) {
    const auto value = decodeCbor(bytes);
    if (!value || !value->isArray())
        return MethodResult::undecodable();
    const QCborArray envelope = value->toArray();
    if (envelope.isEmpty() || !envelope.at(0).isInteger())
        return MethodResult::undecodable();
    // Starts as the failure, so an unknown tag or a wrong element count needs no branch of its
    // own. For example, [1, "code", "text"] has three elements where an error needs four, and
    // stays undecodable.
    MethodResult result = MethodResult::undecodable();
    switch (envelope.at(0).toInteger()) {
    case SuccessTag:
        if (envelope.size() == 2)
            result = MethodResult::success(envelope.at(1));
        break;
    case ErrorTag:
        if (envelope.size() == 4 && envelope.at(1).isString() && envelope.at(2).isString())
            result = MethodResult::error(envelope.at(1).toString(), envelope.at(2).toString(),
                                         envelope.at(3));
        break;
    case NotImplementedTag:
        if (envelope.size() == 1)
            result = MethodResult::notImplemented();
        break;
    default:
        break;
    }
    // The same rule as for sending: the carried value is checked, not the envelope.
    return isSendable(result) ? result : MethodResult::undecodable();
}

} // namespace vx
