#pragma once

#include "core/cancellation.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace vx {

// IPv4 address text to the one host name the hosts file gives it, in the
// order of each address's first accepted line.
class LocalNames {
  public:
    void insert(const QString& address, const QString& name);
    std::optional<QString> find(const QString& address) const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    const QList<QPair<QString, QString>>& entries() const { return m_entries; }

  private:
    QList<QPair<QString, QString>> m_entries;
    QHash<QString, QString> m_byAddress;
};

inline constexpr qint64 kMaxHostsFileBytes = 1048576;
inline const QString kHostsFile = QStringLiteral("/etc/hosts");

// Plain IPv4 entries with a well-formed first name; an address given two or
// more different names is left out.
LocalNames parseHosts(const QString& text);

// How long a sweep waits for the hosts file before it goes on without names.
inline constexpr std::chrono::milliseconds kLocalNamesReadLimit{2000};

// Reads the hosts file off the GUI thread with one bounded read. Never fails:
// a missing, unreadable, oversized or malformed file gives an empty map, and
// so does a read that outlasts kLocalNamesReadLimit or that the token ends.
QCoro::Task<LocalNames> readLocalNames(QString path = kHostsFile,
                                       std::shared_ptr<Cancellation> cancellation = {});

// The blocking read behind readLocalNames.
LocalNames readLocalNamesNow(const QString& path);

// The hosts file's text, read and decoded as readLocalNames reads it; nothing
// when that reading gives no names.
std::optional<QString> readHostsTextNow(const QString& path);

// Every address that a plain IPv4 line of the text gives name, as its first
// name or as an alias and in any ASCII letter case, as the system's own hosts
// lookup matches it; in the file's order, each once. Unlike the sweep's map,
// an address with several names still answers for each of them: here the name
// is what the user typed, not a guess between names.
QStringList hostsAddressesOf(const QString& text, QStringView name);

} // namespace vx
