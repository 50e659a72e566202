/*
 * Builds the whole export as one string: a byte order mark, a heading line, then a line for each
 * row that responded, in the order given. Headings and values alike go through line() and
 * csvCell(), so the same quoting applies to both. With no responding row the document still has
 * its heading line.
 */
#include "export/csv_document.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

namespace vx {
namespace {

const QString kLineEnd = QStringLiteral("\r\n");

// Whitespace as regular expressions of the web define it (Unicode spaces,
// line separators and the byte order mark) plus every control character.
const QRegularExpression& formulaStart() {
    // Blanks and control characters may come before the sign, so " =1+1" matches as well as
    // "=1+1".
    static const QRegularExpression pattern(QStringLiteral(
        "^[\\x{00}-\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
        "\\x{205f}\\x{3000}\\x{feff}]*[=+@-]"));
    return pattern;
}

// Catches a leading tab or line break even when no formula sign follows it.
const QRegularExpression& breakStart() {
    static const QRegularExpression pattern(QStringLiteral("^[\\t\\r\\n]"));
    return pattern;
}

QString line(const QStringList& cells) {
    QStringList quoted;
    quoted.reserve(cells.size());
    for (const QString& cell : cells)
        quoted << csvCell(cell);
    return quoted.join(QLatin1Char(',')) + kLineEnd;
}

} // namespace

QString csvCell(const QString& value) {
    QString cell = value;
    // Tested on the raw value, since the opening quote added below would hide its first character.
    // The value -5 ends up as "'-5" with its quotes.
    if (formulaStart().match(cell).hasMatch() || breakStart().match(cell).hasMatch())
        cell.prepend(QLatin1Char('\''));
    // Inner quotes are doubled before the outer pair goes on, or the outer ones would be doubled
    // too: a"b becomes "a""b".
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

QString observedUtcText(qint64 microsecondsSinceEpoch) {
    qint64 millis = microsecondsSinceEpoch / 1000;
    qint64 micros = microsecondsSinceEpoch % 1000;
    // Division rounds toward zero, so a time before 1970 can leave a negative remainder. For -1
    // this gives millisecond -1 and 999 microseconds, which reads 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        micros += 1000;
        --millis;
    }
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
    QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Padded to three digits so that 7 microseconds after .120 reads .120007, not .1207.
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

QString exportCsv(const std::vector<ScanRow>& rows, const QString& completion,
                  const QString& subnet) {
    QString document = QChar(0xFEFF);
    document += line(
        {QStringLiteral("IP address"), QStringLiteral("Device name"), QStringLiteral("MAC address"),
         QStringLiteral("Status"), QStringLiteral("Name source"), QStringLiteral("MAC source"),
         QStringLiteral("Probe"), QStringLiteral("Observed UTC"), QStringLiteral("Subnet"),
         QStringLiteral("Dataset"), QStringLiteral("Scan completion")});
    for (const ScanRow& row : rows) {
        if (!isResponding(row))
            continue;
        // The cells must keep the order of the headings above, as only their position ties a value
        // to its column.
        document +=
            line({row.ip(), row.name(), row.mac(), statusText(row.status()), row.nameSource(),
                  row.macSource(), row.probe(), observedUtcText(row.observedMicroseconds()), subnet,
                  QStringLiteral("Live"), completion});
    }
    return document;
}

} // namespace vx
