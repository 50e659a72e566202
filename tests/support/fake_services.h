#pragma once

#include "platform/platform_services.h"

#include <QFile>
#include <QUrl>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <optional>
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
    std::vector<SaveDialogRequest> requests;
    QCoro::Task<std::optional<QString>> saveFileLocation(SaveDialogRequest request) override {
        requests.push_back(request);
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return answer;
    }
};

// The share menu: records what it was offered, with the staged file's
// content at that moment, and answers on a later turn. With names of
// targets, the window lists them and the pick comes along.
class FakeShareService final : public ShareService {
  public:
    struct Offer {
        QString path;
        QString mimeType;
        QRectF anchor;
        QByteArray content;
        int target = -1;
    };
    std::optional<ShareOutcome> answer = ShareOutcome::HandedOff; // nothing: the menu fails
    QStringList targetNames;
    std::vector<Offer> offers;

    QStringList targets() const override { return targetNames; }
    QCoro::Task<ShareOutcome> shareFile(QString path, QString mimeType, QRectF anchor,
                                        int target) override {
        QFile file(path);
        offers.push_back({path, mimeType, anchor,
                          file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), target});
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!answer)
            throw std::runtime_error("the share menu could not be shown");
        co_return *answer;
    }
};

} // namespace vx::test
