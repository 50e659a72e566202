#pragma once

#include "core/network_channel.h"
#include "platform/method_channel.h"

#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

namespace vx::test {

// Serves the network channel as a test scripts it. With a reply set, every
// "snapshot" call is answered with it on a later turn of the event loop;
// without one, calls are held until the test answers them.
class FakeNetworkHost {
  public:
    explicit FakeNetworkHost(BinaryMessenger* messenger)
        : m_channel(messenger, QString(network_channel::name)) {
        m_channel.setMethodCallHandler(
            [this](const MethodCall& call, MethodChannel::ResultCallback answer) {
                ++calls;
                if (call.method != QStringLiteral("snapshot")) {
                    answer(MethodResult::notImplemented());
                    return;
                }
                if (!reply) {
                    held.push_back(std::move(answer));
                    return;
                }
                QTimer::singleShot(0, &m_context, [answer, result = *reply] { answer(result); });
            });
    }
    ~FakeNetworkHost() { m_channel.setMethodCallHandler({}); }

    // Answers the held call at this position of arrival.
    void answer(std::size_t index, MethodResult result) { held.at(index)(std::move(result)); }
    // Answers every held call alike.
    void answerAll(const MethodResult& result) {
        for (const auto& answer : std::exchange(held, {}))
            answer(result);
    }

    std::optional<MethodResult> reply;
    std::vector<MethodChannel::ResultCallback> held;
    int calls = 0;

  private:
    QObject m_context; // pending answers die with the host
    MethodChannel m_channel;
};

} // namespace vx::test
