#pragma once

#include "platform/method_channel.h"

#include <QCborArray>
#include <QCborMap>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

namespace vx::test {

// Serves an ICMP channel the way a test scripts it, answering on a later turn
// of the event loop, and records every call it gets.
class FakeIcmpHost {
  public:
    // Answers one "probe"; nothing means "do not answer".
    using Script = std::function<std::optional<MethodResult>(const QString& ip)>;

    FakeIcmpHost(BinaryMessenger* messenger, const QString& channelName)
        : m_channel(messenger, channelName) {
        m_channel.setMethodCallHandler(
            [this](const MethodCall& call, MethodChannel::ResultCallback answer) {
                const QCborMap argument = call.argument.toMap();
                calls.push_back({call.method, argument.value(QStringLiteral("id")).toString(),
                                 argument.value(QStringLiteral("ip")).toString()});
                const QString id = argument.value(QStringLiteral("id")).toString();
                if (call.method != QStringLiteral("probe")) {
                    // Like the host: a cancelled probe that was held back ends now.
                    if (const auto held = m_held.find(id); held != m_held.end()) {
                        held->second(reply(QStringLiteral("Cancelled")));
                        m_held.erase(held);
                        --outstanding;
                    }
                    answer(MethodResult::success(QCborValue(nullptr)));
                    return;
                }
                ++outstanding;
                maxOutstanding = std::max(maxOutstanding, outstanding);
                const std::optional<MethodResult> result =
                    script(argument.value(QStringLiteral("ip")).toString());
                if (!result) {
                    m_held.emplace(id, answer); // answered only if cancelled
                    return;
                }
                const QString ip = argument.value(QStringLiteral("ip")).toString();
                QTimer::singleShot(delayFor ? delayFor(ip) : delayMs, &m_context,
                                   [this, answer, result] {
                                       --outstanding;
                                       answer(*result);
                                   });
            });
    }

    ~FakeIcmpHost() { m_channel.setMethodCallHandler({}); }

    static MethodResult reply(const QString& status, QCborValue rtt = QCborValue(nullptr)) {
        return MethodResult::success(
            QCborMap{{QStringLiteral("status"), status}, {QStringLiteral("rttMs"), rtt}});
    }

    struct Call {
        QString method;
        QString id;
        QString ip;
    };
    std::vector<Call> calls;
    Script script = [](const QString&) { return reply(QStringLiteral("No ICMP response")); };
    int delayMs = 0;
    // When set, the answer delay of each address, so answers can come back
    // out of address order.
    std::function<int(const QString& ip)> delayFor;
    int outstanding = 0;
    int maxOutstanding = 0;

  private:
    QObject m_context; // pending answers die with the host
    std::map<QString, MethodChannel::ResultCallback> m_held;
    MethodChannel m_channel;
};

} // namespace vx::test
