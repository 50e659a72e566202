#include "host/desktop/share_portal.h"

#include "host/desktop/portal_parent.h"
#include "host/desktop/url_opener.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <qcoro/qcorosignal.h>

#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vx::host {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Errors that mean there is no bus, no portal, or a portal without this target.
bool isMissingPortal(const QString& errorName) {
    static const QStringList missing = {
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
    };
    return missing.contains(errorName);
}

// The portal names its request object after our bus name and the token, so
// we can listen for the response before asking.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

ShareOutcome outcomeOfResponse(uint response) {
    switch (response) {
    case 0:
        return ShareOutcome::HandedOff;
    case 1:
        return ShareOutcome::Dismissed;
    default:
        return ShareOutcome::Unknown;
    }
}

} // namespace

// Receives the portal's Response signal of one request, or learns that no
// response can come any more: the portal's name lost its owner, or the
// connection that answered our call (and so owns the request) left the bus.
class PortalResponse : public QObject {
    Q_OBJECT
  public:
    std::optional<uint> response;
    bool ended = false;

    // The connection that answered our call owns the request: only its
    // Response counts, even after another portal has taken the name over.
    // Responses that arrive before the reply names it wait for that.
    void setAnswerer(const QString& answerer) {
        m_answerer = answerer;
        for (const auto& [sender, code] : std::exchange(m_early, {}))
            if (sender == answerer)
                take(code);
    }
  public slots:
    void received(uint code, const QVariantMap&, const QDBusMessage& message) {
        if (m_answerer.isEmpty())
            m_early.emplace_back(message.service(), code);
        else if (message.service() == m_answerer)
            take(code);
    }
    // A new owner is no reason to stop waiting: the bus starting the portal
    // for our own call is an owner change too, and a portal that takes over
    // the name leaves the running requests with the one that answered.
    void portalOwnerChanged(const QString&, const QString&, const QString& newOwner) {
        if (newOwner.isEmpty())
            end();
    }
    void answererLeft() { end(); }
    void answererChecked(QDBusPendingCallWatcher* check) {
        const QDBusPendingReply<bool> present = *check;
        if (present.isValid() && !present.value())
            end();
    }
  signals:
    void done();

  private:
    void take(uint code) {
        if (ended)
            return;
        response = code;
        end();
    }
    void end() {
        if (ended)
            return;
        ended = true;
        emit done();
    }

    QString m_answerer;
    std::vector<std::pair<QString, uint>> m_early;
};

namespace {

// Without a portal the default application gets the file, and whether it went
// anywhere is unknown.
QCoro::Task<ShareOutcome> openWithoutPortal(PortalShareService::DefaultOpener open, QString path) {
    auto opening = open(QUrl::fromLocalFile(path));
    if (!co_await opening)
        throw std::runtime_error("no application could open the file");
    co_return ShareOutcome::Unknown;
}

} // namespace

PortalShareService::PortalShareService(QDBusConnection bus, QPointer<QWindow> parent,
                                       DefaultOpener openDefault)
    : m_bus(std::move(bus)), m_parent(std::move(parent)), m_openDefault(std::move(openDefault)) {
    if (!m_openDefault)
        throw std::invalid_argument("the share service needs a default opener");
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
}

PortalShareService::PortalShareService(QWindow* window)
    : PortalShareService(QDBusConnection::sessionBus(), window,
                         [opener = std::make_shared<DesktopUrlOpener>()](QUrl url) {
                             return opener->openExternal(std::move(url));
                         }) {}

QStringList PortalShareService::targets() const {
    return {QStringLiteral("Open with…"), QStringLiteral("Email…")};
}

QCoro::Task<ShareOutcome> PortalShareService::shareFile(QString path, QString, QRectF, int target) {
    if (target != int(ShareTarget::OpenWith) && target != int(ShareTarget::Email))
        throw std::invalid_argument("no such share target");
    auto handing = handOff(ShareTarget(target), std::move(path));
    co_return co_await handing;
}

QCoro::Task<ShareOutcome> PortalShareService::handOff(ShareTarget target, QString path) {
    // Copies: the service may go away while the portal is asked.
    QDBusConnection bus = m_bus;
    const DefaultOpener openDefault = m_openDefault;

    if (!bus.isConnected()) { // no session bus, so no portal either
        auto opening = openWithoutPortal(openDefault, path);
        co_return co_await opening;
    }

    // Named to the portal for the whole request: an exported handle lives
    // only as long as this.
    const PortalParent parent(m_parent);

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open the staged file");
    const QDBusUnixFileDescriptor file(fd); // keeps its own duplicate
    ::close(fd);

    const QString token =
        QStringLiteral("vx%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
    QString handle = requestPath(bus, token);
    auto listener = std::make_unique<PortalResponse>();
    // From any sender on the request's path: the listener keeps only the
    // answer of the connection that owns the request.
    const auto listen = [&](const QString& at) {
        return bus.connect(QString(), at, kRequestInterface, QStringLiteral("Response"),
                           listener.get(), SLOT(received(uint, QVariantMap, QDBusMessage)));
    };
    const auto stopListening = [&](const QString& at) {
        bus.disconnect(QString(), at, kRequestInterface, QStringLiteral("Response"), listener.get(),
                       SLOT(received(uint, QVariantMap, QDBusMessage)));
    };
    listen(handle);
    // The portal's bus name is watched from before the request, so its
    // leaving is seen whenever it happens.
    QDBusServiceWatcher portalWatcher(kPortalService, bus,
                                      QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(&portalWatcher, &QDBusServiceWatcher::serviceOwnerChanged, listener.get(),
                     &PortalResponse::portalOwnerChanged);

    QVariantMap options{{QStringLiteral("handle_token"), token}};
    QDBusMessage call;
    if (target == ShareTarget::OpenWith) {
        call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                              QStringLiteral("org.freedesktop.portal.OpenURI"),
                                              QStringLiteral("OpenFile"));
        options.insert(QStringLiteral("ask"), true);
        call << parent.handle() << QVariant::fromValue(file) << options;
    } else {
        call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                              QStringLiteral("org.freedesktop.portal.Email"),
                                              QStringLiteral("ComposeEmail"));
        options.insert(QStringLiteral("attachment_fds"),
                       QVariant::fromValue(QList<QDBusUnixFileDescriptor>{file}));
        call << parent.handle() << options;
    }
    const QDBusPendingCall pending = bus.asyncCall(call);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(pending);
    // A call that could not be sent is finished already and may never signal.
    if (!watcher->isFinished()) {
        auto replying = qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        co_await replying;
    }
    const QDBusMessage reply = watcher->reply();

    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (!isMissingPortal(reply.errorName()))
            throw std::runtime_error("the portal refused the file: " +
                                     reply.errorMessage().toStdString());
        auto opening = openWithoutPortal(openDefault, path);
        co_return co_await opening;
    }
    const QString answered = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!answered.isEmpty() && answered != handle) {
        // An older portal that chose its own request path.
        stopListening(handle);
        handle = answered;
        listen(handle);
    }
    // The request lives in the connection that answered, whether or not it
    // still owns the portal's name. It is watched from here on; one that left
    // before the watch began no longer has an owner when the bus is asked,
    // since the bus handles our watch before our question.
    const QString answerer = reply.service();
    listener->setAnswerer(answerer);
    std::unique_ptr<QDBusServiceWatcher> answererWatcher;
    std::unique_ptr<QDBusPendingCallWatcher> answererCheck;
    if (answerer.startsWith(QLatin1Char(':'))) {
        answererWatcher = std::make_unique<QDBusServiceWatcher>(
            answerer, bus, QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(answererWatcher.get(), &QDBusServiceWatcher::serviceUnregistered,
                         listener.get(), &PortalResponse::answererLeft);
        answererCheck = std::make_unique<QDBusPendingCallWatcher>(
            bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), answerer));
        QObject::connect(answererCheck.get(), &QDBusPendingCallWatcher::finished, listener.get(),
                         &PortalResponse::answererChecked);
    }
    if (!listener->ended) {
        auto responding = qCoro(listener.get(), &PortalResponse::done);
        co_await responding;
    }
    stopListening(handle);
    // A portal that left without answering leaves the outcome unknown.
    co_return listener->response ? outcomeOfResponse(*listener->response) : ShareOutcome::Unknown;
}

} // namespace vx::host

#include "share_portal.moc"
