#include "hostping/host_ping.h"

#include "core/async.h"
#include "core/local_names.h"
#include "core/probe_target.h"
#include "platform/thread_pools.h"

#include <QFuture>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vx {
namespace {

const QString kNotAsciiMessage =
    QStringLiteral("Enter an IPv4 address or ASCII FQDN (use punycode for international names).");
const QString kColonMessage = QStringLiteral("IPv6, URLs and ports are not supported.");
const QString kBadNameMessage =
    QStringLiteral("Use a valid fully qualified hostname, without a URL, port or path.");
const char* const kBusyMessage = "Previous OS lookup is still finishing.";
const char* const kTooManyMessage = "Too many addresses. Enter a specific IPv4 address.";
const char* const kNoIPv4Message = "No supported IPv4 address found. IPv6 ping is unavailable.";

// One more than the longest name, which leaves room for the final dot that parse() removes before
// it checks the name's own length.
constexpr qsizetype kMaxTextLength = 254;
constexpr qsizetype kMaxNameLength = 253;
constexpr qsizetype kMaxLabelLength = 63;

// The threads that ask the system's resolver and read the hosts file for a
// lookup. A lookup can stay in the resolver well past its deadline; on its
// own pool it cannot hold up the shared pool's other work, which on a
// one-core machine has a single thread. One
// lookup runs at a time (the resolver stays busy until it ends); a second
// thread is spare for one that ended late. Never destroyed: the program's
// exit does not wait for a lookup that may not end.
QThreadPool& lookupPool() {
    static QThreadPool& pool = newLastingPool(2);
    return pool;
}

// Runs the lookup and clears the busy flag when it ends, however it ends.
QCoro::Task<QStringList> clearingBusy(HostResolver::Lookup lookup, QString host,
                                      std::shared_ptr<bool> busy) {
    // A destructor clears the flag on a normal return and on an exception alike. It holds its own
    // share of the flag, so the resolver need not exist by then. After a timeout the flag stays
    // set until the lookup really ends.
    struct Clear {
        std::shared_ptr<bool> flag;
        ~Clear() { *flag = false; }
    } clear{std::move(busy)};
    auto looking = lookup(std::move(host));
    co_return co_await looking;
}

// Only a FormatError means "not a target"; any other exception passes on to the caller.
bool isProbeTarget(const QString& address) {
    try {
        validateProbeTarget(address);
        return true;
    } catch (const FormatError&) {
        return false;
    }
}

// Carries the resolver's error back from the worker thread as text; an empty error means the
// lookup succeeded.
struct SystemAnswer {
    QStringList addresses;
    QString error;
};

// Blocking: runs on a worker thread, never on the GUI thread.
SystemAnswer askSystemResolver(const QByteArray& host) {
    addrinfo hints{};
    // Asks for both address families; resolve() later keeps only what isProbeTarget() accepts.
    hints.ai_family = AF_UNSPEC;
    // One socket type, so each address comes once rather than once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.constData(), nullptr, &hints, &found);
    // On failure there is no list to free, so returning here leaks nothing.
    if (result != 0)
        return {{}, QString::fromLocal8Bit(gai_strerror(result))};
    SystemAnswer answer;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // Stays null for a family other than the two below, and such an entry is skipped.
        const void* address = nullptr;
        if (entry->ai_family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (address && inet_ntop(entry->ai_family, address, text, sizeof text))
            answer.addresses << QString::fromLatin1(text);
    }
    // The addresses were copied into strings above, so nothing in the answer points into the freed
    // list.
    freeaddrinfo(found);
    return answer;
}

// The addresses the hosts file gives host, without a final dot; nothing when
// the file cannot be read.
QStringList hostsFileAddressesNow(const QString& hostsPath, const QString& host) {
    const std::optional<QString> text = readHostsTextNow(hostsPath);
    if (!text)
        return {};
    return hostsAddressesOf(*text, host.endsWith(QLatin1Char('.')) ? QStringView(host).chopped(1)
                                                                   : QStringView(host));
}

QCoro::Task<QStringList> readingHostsFile(QString hostsPath, QString host) {
    // On the lookups' own pool, as the system's resolver is asked: a slow
    // snapshot may hold the shared pool's only thread.
    QFuture<QStringList> reading = QtConcurrent::run(
        &lookupPool(), [hostsPath, host] { return hostsFileAddressesNow(hostsPath, host); });
    co_return co_await reading;
}

// The usable addresses of a lookup's or the hosts file's answer: probe
// targets, each once, sorted as texts. Throws StateError when none or too
// many are left.
QStringList usableAddresses(const QStringList& found) {
    if (found.size() > HostResolver::kMaxLookupAddresses)
        throw StateError(kTooManyMessage);
    QStringList usable;
    QSet<QString> seen;
    for (const QString& address : found) {
        if (!seen.contains(address) && isProbeTarget(address)) {
            seen.insert(address);
            usable << address;
        }
    }
    if (usable.isEmpty())
        throw StateError(kNoIPv4Message);
    if (usable.size() > HostResolver::kMaxAddresses)
        throw StateError(kTooManyMessage);
    // Plain text order, character by character: 10.0.0.10 before 10.0.0.2.
    std::sort(usable.begin(), usable.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return usable;
}

QCoro::Task<QStringList> askHostsFileFirst(QString hostsPath, HostResolver::Lookup fallback,
                                           QString host) {
    auto reading = readingHostsFile(hostsPath, host);
    const QStringList local = co_await reading;
    if (!local.isEmpty())
        co_return local;
    auto asking = fallback(std::move(host));
    co_return co_await asking;
}

// The trimmed text, once it passes the character and colon rules that come
// before every other.
QString checkedText(const QString& text) {
    static const QRegularExpression notPrintableAscii(QStringLiteral("[^\\x21-\\x7e]"));
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxTextLength || trimmed.contains(notPrintableAscii))
        throw FormatError(kNotAsciiMessage);
    if (trimmed.contains(QLatin1Char(':')))
        throw FormatError(kColonMessage);
    return trimmed;
}

bool isAddressLiteral(const QString& trimmed) {
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    return digitsAndDots.match(trimmed).hasMatch();
}

QString withoutFinalDot(QString name) {
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

bool isQualifiedName(const QString& name) {
    static const QRegularExpression label(
        QStringLiteral("^[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?$"));
    static const QRegularExpression letter(QStringLiteral("[a-zA-Z]"));
    const QStringList labels = name.split(QLatin1Char('.'));
    const bool labelsValid = std::all_of(labels.begin(), labels.end(), [](const QString& part) {
        return part.size() <= kMaxLabelLength && label.match(part).hasMatch();
    });
    return name.size() <= kMaxNameLength && labels.size() >= 2 && labelsValid &&
           labels.last().contains(letter);
}

} // namespace

HostTarget HostTarget::parse(const QString& text) {
    const QString trimmed = checkedText(text);
    if (isAddressLiteral(trimmed)) {
        validateProbeTarget(trimmed);
        return HostTarget(trimmed, true);
    }
    const QString name = withoutFinalDot(trimmed);
    if (!isQualifiedName(name))
        throw FormatError(kBadNameMessage);
    // Absolute, so the resolver applies no search domains.
    return HostTarget(name.toLower() + QLatin1Char('.'), false);
}

std::optional<QString> HostTarget::unqualifiedName(const QString& text) {
    QString trimmed;
    try {
        trimmed = checkedText(text);
    } catch (const FormatError&) {
        return std::nullopt;
    }
    if (isAddressLiteral(trimmed))
        return std::nullopt;
    QString name = withoutFinalDot(trimmed);
    if (name.isEmpty() || isQualifiedName(name))
        return std::nullopt;
    return name;
}

HostTarget HostTarget::fromHostsFile(QString name, QStringList addresses) {
    if (addresses.isEmpty())
        throw std::invalid_argument("a name from the hosts file needs its addresses");
    return HostTarget(std::move(name), false, std::move(addresses));
}

// An empty lookup selects the default: the hosts file first, then the system's resolver.
HostResolver::HostResolver(Lookup lookup)
    : m_lookup(lookup ? std::move(lookup)
                      : hostsFileFirst(kHostsFile, &HostResolver::systemLookup)) {}

HostResolver::Lookup HostResolver::hostsFileFirst(QString hostsPath, Lookup fallback) {
    // Checked when the lookup is built, so a missing fallback shows up here rather than at the
    // first name the hosts file lacks.
    if (!fallback)
        throw std::invalid_argument("a hosts-file lookup needs a fallback");
    // Not a coroutine itself: the closure may be gone before a lookup ends.
    return [hostsPath = std::move(hostsPath), fallback = std::move(fallback)](QString host) {
        return askHostsFileFirst(hostsPath, fallback, std::move(host));
    };
}

QCoro::Task<QStringList> HostResolver::systemLookup(QString host) {
    // The conversion loses nothing for a name from HostTarget::parse(), which lets only ASCII
    // through.
    QFuture<SystemAnswer> asking =
        QtConcurrent::run(&lookupPool(), askSystemResolver, host.toLatin1());
    const SystemAnswer answer = co_await asking;
    if (!answer.error.isEmpty())
        throw std::runtime_error(answer.error.toStdString());
    co_return answer.addresses;
}

QCoro::Task<QStringList> HostResolver::resolve(HostTarget target,
                                               std::shared_ptr<Cancellation> cancellation) {
    if (!cancellation)
        throw std::invalid_argument("a resolution needs a cancellation token");
    if (cancellation->isCancelled())
        co_return QStringList{};
    if (target.isIPv4())
        co_return QStringList{target.host()};
    if (!target.fileAddresses().isEmpty())
        co_return usableAddresses(target.fileAddresses());
    if (*m_busy)
        throw StateError(kBusyMessage);

    *m_busy = true;
    // Nothing of this object is touched after the wait: the panel may be gone.
    auto looking = clearingBusy(m_lookup, target.host(), m_busy);
    auto waiting = within(std::move(looking), kLookupLimit);
    const std::shared_ptr<Settled<QStringList>> outcome = co_await waiting;

    if (cancellation->isCancelled())
        co_return QStringList{};
    if (!outcome->done)
        throw TimeoutError("the OS lookup took longer than 5 seconds");
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    co_return usableAddresses(*outcome->value);
}

QCoro::Task<QStringList> HostResolver::hostsFileAddresses(QString hostsPath, QString name) {
    auto reading = readingHostsFile(std::move(hostsPath), std::move(name));
    auto waiting = within(std::move(reading), kHostsReadLimit);
    const std::shared_ptr<Settled<QStringList>> outcome = co_await waiting;
    co_return outcome->done && outcome->value ? *outcome->value : QStringList{};
}

// Sends the echoes strictly one after another and hands each row to onRow before the next begins.
// A cancelled run ends normally, just with fewer rows than count.
QCoro::Task<void> pingHost(ProbeClient probe, QString ip, int count,
                           std::shared_ptr<Cancellation> cancellation,
                           std::function<void(ScanRow)> onRow) {
    if (!probe || !cancellation || !onRow)
        throw std::invalid_argument("a host ping needs a probe client, a token and a row function");
    validateProbeTarget(ip);
    if (count < kMinEchoes || count > kMaxEchoes)
        throw std::invalid_argument("Use 1–10 echoes");

    for (int echo = 1; echo <= count; ++echo) {
        if (cancellation->isCancelled())
            co_return;
        auto probing = probe(ip, cancellation);
        auto waiting = within(std::move(probing), kEchoDeadline);
        const std::shared_ptr<Settled<ScanRow>> outcome = co_await waiting;
        // An echo that passes its deadline cancels the shared token, so the whole run ends at the
        // next check and this echo gives no row.
        if (!outcome->done)
            cancellation->cancel(); // the probe client tells the host to drop it
        // Past this point the outcome is done, since one that is not has just cancelled the token;
        // that is what makes reading its value below valid.
        if (cancellation->isCancelled())
            co_return;
        // A probe that throws becomes a ProbeError row, and the run goes on with the next echo.
        onRow(outcome->failure ? ScanRow(ip, ProbeStatus::ProbeError) : *outcome->value);
        // There is no pause after the last echo: a count of 3 has two pauses. The token is tested
        // again because onRow may have cancelled it.
        if (echo < count && !cancellation->isCancelled()) {
            QTimer pause;
            // Qt's default coarse timer may be off by about 5 percent; the precise type keeps the
            // pause close to its set length.
            pause.setTimerType(Qt::PreciseTimer);
            pause.setSingleShot(true);
            pause.start(kEchoPause);
            co_await pause;
        }
    }
}

// Keeps the times of responding rows that are finite and from 0 to 4000 ms inclusive, in ascending
// order, which min() and max() rely on. A responding row without such a time is left out here, so
// there may be fewer times than replies.
std::vector<double> PingStats::times() const {
    std::vector<double> result;
    for (const ScanRow& row : m_rows) {
        const std::optional<double> rtt = row.rttMs();
        if (isResponding(row) && rtt && std::isfinite(*rtt) && *rtt >= 0.0 && *rtt <= 4000.0)
            result.push_back(*rtt);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::optional<double> PingStats::min() const {
    const std::vector<double> all = times();
    return all.empty() ? std::nullopt : std::optional(all.front());
}

std::optional<double> PingStats::max() const {
    const std::vector<double> all = times();
    return all.empty() ? std::nullopt : std::optional(all.back());
}

// Times of 10, 20 and 60 ms give 90 / 3 = 30. The fixed order of addition makes the rounding
// independent of the order in which the rows arrived.
std::optional<double> PingStats::avg() const {
    const std::vector<double> all = times();
    if (all.empty())
        return std::nullopt;
    // Added in ascending order, as times() gives them.
    return std::accumulate(all.begin(), all.end(), 0.0) / static_cast<double>(all.size());
}

int PingStats::replies() const {
    return ScanCounts(m_rows).responded();
}
int PingStats::missed() const {
    return ScanCounts(m_rows).noResponse();
}
int PingStats::errors() const {
    return ScanCounts(m_rows).errors();
}

// Errors count neither as sent nor as lost. With 7 replies, 2 missed and 1 error the loss is 200 /
// 9, about 22.2 percent. With no reply and no miss there is no figure, which also avoids dividing
// by zero.
std::optional<double> PingStats::lossPercent() const {
    const int replied = replies();
    const int silent = missed();
    if (replied + silent == 0)
        return std::nullopt;
    return static_cast<double>(silent * 100) / static_cast<double>(replied + silent);
}

} // namespace vx
