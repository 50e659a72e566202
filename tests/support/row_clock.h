#pragma once

#include "core/scan_row.h"

#include <QDateTime>
#include <QString>

namespace vx::test {

// "YYYY-MM-DDThh:mm:ss.ffffffZ" (one to six fraction digits) in microseconds
// since 1970-01-01 UTC.
inline qint64 microsecondsOf(const char* text) {
    const QString time = QString::fromLatin1(text);
    const qsizetype dot = time.indexOf(QLatin1Char('.'));
    const QDateTime seconds = QDateTime::fromString(time.left(dot) + QLatin1Char('Z'), Qt::ISODate);
    const QString fraction = time.mid(dot + 1).chopped(1).leftJustified(6, QLatin1Char('0'));
    return seconds.toSecsSinceEpoch() * 1'000'000 + fraction.toLongLong();
}

// What make() returns, with every row it makes stamped at the given moment.
template <typename Make> auto rowObservedAt(const char* time, Make make) {
    const qint64 at = microsecondsOf(time);
    setRowClockForTesting([at] { return at; });
    auto made = make();
    setRowClockForTesting({});
    return made;
}

} // namespace vx::test
