#include "core/local_names.h"

#include "core/async.h"
#include "core/ipv4_address.h"
#include "platform/thread_pools.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {
namespace {

bool isHostsAddress(const QString& field) {
    return Ipv4Address::parse(field).has_value();
}

bool isHostName(const QString& field) {
    static const QRegularExpression name(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?")));
    return field.size() <= 253 && name.match(field).hasMatch();
}

// The fields of each line before its comment, split as parseHosts splits them.
template <typename Visit> void forEachHostsLine(const QString& text, Visit visit) {
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|\\r|\\n"));
    // Exactly ECMAScript's \s: the Unicode space separators, tab, line feed,
    // vertical tab, form feed, carriage return, U+2028, U+2029 and U+FEFF (so a
    // byte order mark separates and is trimmed). PCRE's Unicode \s also takes
    // U+0085 and U+180E, and QString::trimmed() U+0085; both stay in a field.
    // (PCRE's \v would be its vertical-space class, U+0085 included: hence \x{0B}.)
    static const QRegularExpression blanks(
        QStringLiteral("[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                       "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+"));
    for (const QString& rawLine : text.split(lineEnd)) {
        const QString line = rawLine.left(rawLine.indexOf(QLatin1Char('#')));
        // Skipping empty pieces is the trim at both ends.
        visit(line.split(blanks, Qt::SkipEmptyParts));
    }
}

// Folds A-Z only, as the C library's hosts lookup compares names: Unicode
// folding would make U+017F match "s" and the Kelvin sign match "k".
bool equalsIgnoringAsciiCase(QStringView a, QStringView b) {
    const auto folded = [](QChar c) {
        return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + (u'a' - u'A')) : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](QChar x, QChar y) {
               return folded(x) == folded(y);
           });
}

} // namespace

void LocalNames::insert(const QString& address, const QString& name) {
    if (m_byAddress.contains(address))
        throw std::logic_error("address already named");
    m_entries.append({address, name});
    m_byAddress.insert(address, name);
}

std::optional<QString> LocalNames::find(const QString& address) const {
    const auto it = m_byAddress.constFind(address);
    if (it == m_byAddress.constEnd())
        return std::nullopt;
    return *it;
}

LocalNames parseHosts(const QString& text) {
    QList<QString> order;
    QHash<QString, QSet<QString>> names;
    forEachHostsLine(text, [&](const QStringList& fields) {
        if (fields.size() < 2 || !isHostsAddress(fields[0]) || !isHostName(fields[1]))
            return;
        auto it = names.find(fields[0]);
        if (it == names.end()) {
            order.append(fields[0]);
            it = names.insert(fields[0], {});
        }
        it->insert(fields[1]);
    });
    LocalNames result;
    for (const QString& address : order) {
        const QSet<QString>& set = names[address];
        if (set.size() == 1)
            result.insert(address, *set.constBegin());
    }
    return result;
}

std::optional<QString> readHostsTextNow(const QString& path) {
    // Never waits: a FIFO would hold a blocking open until some writer came.
    // Only a regular file is a hosts file; a FIFO or a device gives no names.
    // O_NOCTTY: a terminal at the path must not become ours.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(kMaxHostsFileBytes + 1, Qt::Uninitialized);
    ssize_t count;
    do {
        count = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    if (count < 0 || count > kMaxHostsFileBytes)
        return std::nullopt;
    bytes.truncate(count);
    // A leading byte order mark is kept as U+FEFF, which parseHosts reads as white space.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

LocalNames readLocalNamesNow(const QString& path) {
    const std::optional<QString> text = readHostsTextNow(path);
    return text ? parseHosts(*text) : LocalNames{};
}

QStringList hostsAddressesOf(const QString& text, QStringView name) {
    QStringList addresses;
    QSet<QString> seen;
    if (name.isEmpty())
        return addresses;
    forEachHostsLine(text, [&](const QStringList& fields) {
        if (fields.size() < 2 || !isHostsAddress(fields[0]) || seen.contains(fields[0]))
            return;
        for (qsizetype i = 1; i < fields.size(); ++i) {
            if (isHostName(fields[i]) && equalsIgnoringAsciiCase(name, fields[i])) {
                seen.insert(fields[0]);
                addresses << fields[0];
                return;
            }
        }
    });
    return addresses;
}

namespace {

// The hosts file's read on a pool of its own that the program's exit does not
// wait for: a file on a stalled mount can hold its thread in the kernel for
// good, and on Qt's shared pool (a single thread on one core) it would hold
// up all other work and the exit. Two threads, so that the next sweep still
// reads while an earlier read is stuck.
QThreadPool& namesPool() {
    static QThreadPool& pool = newLastingPool(2);
    return pool;
}

QCoro::Task<LocalNames> awaitNames(QFuture<LocalNames> reading) {
    co_return co_await reading;
}

} // namespace

QCoro::Task<LocalNames> readLocalNames(QString path, std::shared_ptr<Cancellation> cancellation) {
    QFuture<LocalNames> reading =
        QtConcurrent::run(&namesPool(), [path] { return readLocalNamesNow(path); });
    // Named first: GCC 12 may destroy temporaries of a co_await expression twice.
    auto bounded =
        within(awaitNames(std::move(reading)), kLocalNamesReadLimit, std::move(cancellation));
    const std::shared_ptr<Settled<LocalNames>> outcome = co_await bounded;
    // Late, cancelled or failed: the sweep goes on without names.
    co_return outcome->value.value_or(LocalNames{});
}

} // namespace vx
