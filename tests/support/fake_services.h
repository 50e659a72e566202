#pragma once

#include "platform_services.h"

#include <QUrl>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace vx::test {

// Answers on a later turn of the event loop, like a real opener.
class FakeUrlOpener final : public UrlOpenerService {
public:
    enum class Behaviour { Opens, Refuses, Throws };
    Behaviour behaviour = Behaviour::Opens;
    std::vector<QUrl> opened;

    QCoro::Task<bool> openExternal(QUrl url) override {
        opened.push_back(url);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (behaviour == Behaviour::Throws)
            throw std::runtime_error("no handler for web addresses");
        co_return behaviour == Behaviour::Opens;
    }
};

class FakeFileDialogs final : public FileDialogService {
public:
    std::optional<QString> answer;
    QCoro::Task<std::optional<QString>> saveFileLocation(SaveDialogRequest) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return answer;
    }
};

} // namespace vx::test
