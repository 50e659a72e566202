// Share CSV under a Wayland compositor, driven by keys and by a screen
// reader's actions: the window's own share menu stays open however it was
// opened (a popup window of its own needs an input grab, and the compositor
// closes one opened by a key press or a reader's action at once, which the
// program reads as "Sharing cancelled."), and its targets open the same ways.
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

// Last: the X11 headers define macros that gtest and Qt trip over.
#include "reader_session.h"

namespace {

using vx::test::AccessibleNode;
using vx::test::AccessibleTree;
using vx::test::describe;
using vx::test::Desktop;
using vx::test::findNode;
using vx::test::ReaderEvents;
using vx::test::ReaderSession;

const QString kCancelled = QStringLiteral("Sharing cancelled.");

bool focusedOn(const ReaderSession& session, const QString& role, const QString& name) {
    return session
        .waitForFocus([&](const AccessibleNode& n) { return n.role == role && n.name == name; })
        .has_value();
}

// What the reader was told as a notice, from index `from` of what it heard.
bool noticeHeard(ReaderEvents& events, const QString& notice, qsizetype from) {
    return events
        .waitFor(
            [&](const QJsonObject& event) {
                return event.value("type").toString() ==
                           QStringLiteral("object:state-changed:showing") &&
                       event.value("detail1").toInt() == 1 &&
                       event.value("role").toString() == QStringLiteral("notification") &&
                       event.value("name").toString() == notice;
            },
            from)
        .has_value();
}

class ShareReaderOnWayland : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
        // The desktop's opener, which the share falls back to without a
        // portal backend (none is installed here): it notes the file.
        QFile opener(stubs.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> %1/opened\n")
                         .arg(stubs.path())
                         .toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("PATH"),
                     stubs.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        extra.insert(QStringLiteral("ASAN_OPTIONS"),
                     QStringLiteral("detect_leaks=0:abort_on_error=1:strict_init_order=1"));
        session.emplace(QSize(1280, 720), extra, Desktop::Wayland);
        if (session->machineLacksDisplay())
            GTEST_SKIP() << session->failure().toStdString();
        ASSERT_TRUE(session->failure().isEmpty()) << session->failure().toStdString();
        events.emplace(*session);
        ASSERT_TRUE(events->listening());
    }
    void TearDown() override {
        if (!session || session->machineLacksDisplay() || !session->failure().isEmpty())
            return;
        events.reset();
        EXPECT_TRUE(session->close()) << "exit code " << session->program().exitCode();
    }
    bool waitForOpened(qsizetype files) const {
        for (int waited = 0; waited < 300 && opened() < files; ++waited)
            QThread::msleep(100);
        return opened() == files;
    }
    // Heard already, without waiting.
    bool heardNotice(const QString& notice, qsizetype from) const {
        const QList<QJsonObject>& heard = events->heard();
        for (qsizetype at = from; at < heard.size(); ++at)
            if (heard[at].value("role").toString() == QStringLiteral("notification") &&
                heard[at].value("name").toString() == notice)
                return true;
        return false;
    }
    qsizetype opened() const {
        QFile file(stubs.filePath(QStringLiteral("opened")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }

    QTemporaryDir stubs;
    std::optional<ReaderSession> session;
    std::optional<ReaderEvents> events;
};

TEST_F(ShareReaderOnWayland, TheShareTargetsOpenByReturnAndByAReadersPress) {
    // Results to share: a /29 holding one test host.
    const QString field = QStringLiteral("IPv4 subnet / CIDR");
    ASSERT_TRUE(session->setFocus(field, QStringLiteral("text")));
    ASSERT_TRUE(focusedOn(*session, QStringLiteral("text"), field));
    ASSERT_TRUE(session->key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(session->type(QStringLiteral("10.213.0.8/29")));
    ASSERT_TRUE(session->press(QStringLiteral("Scan subnet")));
    const AccessibleTree ready = session->waitForTree([](const AccessibleTree& nodes) {
        const AccessibleNode* share =
            findNode(nodes, QStringLiteral("push button"), QStringLiteral("Share CSV"));
        return share && share->has("enabled");
    });
    const AccessibleNode* share =
        findNode(ready, QStringLiteral("push button"), QStringLiteral("Share CSV"));
    ASSERT_TRUE(share && share->has("enabled")) << describe(ready).toStdString();

    const QString menuItem = QStringLiteral("menu item");
    const auto shareEnabledAgain = [&] {
        const AccessibleTree tree = session->waitForTree([](const AccessibleTree& nodes) {
            const AccessibleNode* button =
                findNode(nodes, QStringLiteral("push button"), QStringLiteral("Share CSV"));
            return button && button->has("enabled");
        });
        const AccessibleNode* button =
            findNode(tree, QStringLiteral("push button"), QStringLiteral("Share CSV"));
        return button && button->has("enabled");
    };
    // The menu, opened by Open share menu, is still there a moment later:
    // nothing closed it.
    const auto menuStaysOpen = [&](const QString& entry) {
        const AccessibleTree tree = session->waitForTree(
            [&](const AccessibleTree& nodes) { return findNode(nodes, menuItem, entry); });
        if (!findNode(tree, menuItem, entry))
            return false;
        QThread::msleep(1500);
        return findNode(session->tree(), menuItem, entry) != nullptr;
    };

    // By keys: Return on Share CSV, on Open share menu, and on the menu's
    // first target, which has the focus.
    {
        SCOPED_TRACE("Return");
        const qsizetype from = events->heard().size();
        ASSERT_TRUE(session->setFocus(QStringLiteral("Share CSV"), QStringLiteral("push button")));
        ASSERT_TRUE(
            focusedOn(*session, QStringLiteral("push button"), QStringLiteral("Share CSV")));
        ASSERT_TRUE(session->key(QStringLiteral("Return")));
        ASSERT_TRUE(
            focusedOn(*session, QStringLiteral("push button"), QStringLiteral("Open share menu")));
        ASSERT_TRUE(session->key(QStringLiteral("Return")));
        ASSERT_TRUE(focusedOn(*session, menuItem, QStringLiteral("Open with…")))
            << "the share menu did not open on its first target";
        ASSERT_TRUE(menuStaysOpen(QStringLiteral("Open with…")));
        ASSERT_TRUE(session->key(QStringLiteral("Return")));
        EXPECT_TRUE(waitForOpened(1)) << "Open with… handed nothing on";
        EXPECT_TRUE(shareEnabledAgain());
        EXPECT_FALSE(heardNotice(kCancelled, from)) << events->describeHeard().toStdString();
    }
    // By a reader's press on each.
    {
        SCOPED_TRACE("press");
        const qsizetype from = events->heard().size();
        ASSERT_TRUE(session->press(QStringLiteral("Share CSV")));
        ASSERT_TRUE(session->press(QStringLiteral("Open share menu")));
        ASSERT_TRUE(menuStaysOpen(QStringLiteral("Email…")));
        ASSERT_TRUE(session->press(QStringLiteral("Email…")));
        EXPECT_TRUE(waitForOpened(2)) << "Email… handed nothing on";
        EXPECT_TRUE(shareEnabledAgain());
        EXPECT_FALSE(heardNotice(kCancelled, from)) << events->describeHeard().toStdString();
    }
    // Escape closes the menu: the share is cancelled and nothing handed on.
    {
        SCOPED_TRACE("Escape");
        const qsizetype from = events->heard().size();
        ASSERT_TRUE(session->press(QStringLiteral("Share CSV")));
        ASSERT_TRUE(session->press(QStringLiteral("Open share menu")));
        ASSERT_TRUE(focusedOn(*session, menuItem, QStringLiteral("Open with…")));
        ASSERT_TRUE(session->key(QStringLiteral("Escape")));
        EXPECT_TRUE(noticeHeard(*events, kCancelled, from))
            << events->describeHeard().toStdString();
        EXPECT_TRUE(shareEnabledAgain());
        EXPECT_EQ(opened(), 2);
    }
}

} // namespace
