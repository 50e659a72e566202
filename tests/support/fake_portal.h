#pragma once

// A stand-in for the desktop portal's frontend: answers OpenFile and
// ComposeEmail with a request object path at once, then the Response signal
// with the configured code, and keeps what each call carried. Used inside a
// test process and, through fake_portal_main.cpp, as a program the bus
// starts on demand.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>

#include <unistd.h>
#include <vector>

namespace vx::test {

inline const QString kFakePortalControl = QStringLiteral("vx.test.FakePortal");

class FakePortal final : public QDBusVirtualObject {
  public:
    struct Call {
        QString interface;
        QString member;
        QVariantMap options;
        QByteArray content; // read through the file descriptor handed over
    };
    uint response = 0;
    bool answerOnOwnPath = false; // like an old portal that ignores handle_token
    bool vanish = false;          // leaves the bus after the reply instead of answering
    // Holds the response until the control interface's Answer(u) names it,
    // so a test can look at the client while the portal's dialog is "open".
    bool hold = false;
    std::vector<Call> calls;

    FakePortal() {
        qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
        qDBusRegisterMetaType<QList<QByteArray>>();
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == kFakePortalControl)
            return control(message, connection);
        Call call{message.interface(), message.member(), {}, {}};
        const QList<QVariant> args = message.arguments();
        QDBusUnixFileDescriptor fd;
        if (call.member == QLatin1String("OpenFile") && args.size() == 3) {
            fd = args[1].value<QDBusUnixFileDescriptor>();
            call.options = qdbus_cast<QVariantMap>(args[2]);
        } else if (call.member == QLatin1String("ComposeEmail") && args.size() == 2) {
            call.options = qdbus_cast<QVariantMap>(args[1]);
            const auto fds = qdbus_cast<QList<QDBusUnixFileDescriptor>>(
                call.options.value(QStringLiteral("attachment_fds")));
            if (fds.size() == 1)
                fd = fds.first();
        } else {
            return false;
        }
        if (fd.isValid()) {
            QFile file;
            if (file.open(::dup(fd.fileDescriptor()), QIODevice::ReadOnly, QFile::AutoCloseHandle))
                call.content = file.readAll();
        }
        QString sender = message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, answerOnOwnPath
                                 ? QStringLiteral("own1")
                                 : call.options.value(QStringLiteral("handle_token")).toString());
        calls.push_back(call);
        QDBusConnection(connection)
            .send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        // The user answers a little later.
        if (vanish) {
            QTimer::singleShot(5, [connection] {
                QDBusConnection(connection)
                    .unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            });
            return true;
        }
        if (hold) {
            m_held.push_back({message.service(), handle});
            return true;
        }
        // An old portal's own path is only learnt from the reply, which the
        // client must read before the response can reach it.
        QTimer::singleShot(answerOnOwnPath ? 200 : 5,
                           [connection, request = Held{message.service(), handle},
                            code = response] { respond(connection, request, code); });
        return true;
    }

  private:
    struct Held {
        QString destination;
        QString handle;
    };

    static void respond(const QDBusConnection& connection, const Held& request, uint code) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            request.destination, request.handle, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"));
        signal << code << QVariantMap();
        QDBusConnection(connection).send(signal);
    }

    // Calls() -> (as members, aay contents); Answer(u) answers the held
    // requests; Leave() ends the program (only where one runs the event loop).
    bool control(const QDBusMessage& message, const QDBusConnection& connection) {
        QDBusMessage reply;
        if (message.member() == QLatin1String("Calls")) {
            QStringList members;
            QList<QByteArray> contents;
            for (const Call& call : calls) {
                members << call.interface + QLatin1Char('.') + call.member;
                contents << call.content;
            }
            reply = message.createReply(QVariantList{members, QVariant::fromValue(contents)});
        } else if (message.member() == QLatin1String("Answer") && message.arguments().size() == 1) {
            const uint code = message.arguments().front().toUInt();
            for (const Held& request : std::exchange(m_held, {}))
                respond(connection, request, code);
            reply = message.createReply();
        } else if (message.member() == QLatin1String("Leave")) {
            reply = message.createReply();
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        } else {
            return false;
        }
        QDBusConnection(connection).send(reply);
        return true;
    }

    std::vector<Held> m_held;
};

} // namespace vx::test
