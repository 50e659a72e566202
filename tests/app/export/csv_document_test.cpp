/*
 * Checks the CSV export from the single cell up to whole documents. csvCell() quotes a value and
 * disarms text that a spreadsheet would take for a formula, and observedUtcText() writes a time in
 * microseconds as UTC text. The last test builds rows with fixed times, passes them to exportCsv()
 * with a completion text and a subnet, and compares the UTF-8 bytes with golden files. Those files
 * lie in the source tree, which the test finds through an environment variable.
 */
#include "export/csv_document.h"
#include "row_clock.h"
#include "test_support.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace vx;

namespace {

TEST(CsvCell, DefusesFormulasQuotesAndKeepsEverythingElse) {
    // Cells are quoted even when empty, and quotes inside are doubled. The apostrophe goes inside
    // the quotes and before any leading blanks, which are kept. So ="x" first becomes '="x" and
    // then, with its quotes doubled and the outer pair added, "'=""x""".
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("=SUM(A1)"), QStringLiteral("\"'=SUM(A1)\"")},
        {QStringLiteral("+1"), QStringLiteral("\"'+1\"")},
        {QStringLiteral("@cmd"), QStringLiteral("\"'@cmd\"")},
        {QStringLiteral("-5"), QStringLiteral("\"'-5\"")},
        {QStringLiteral("  +x"), QStringLiteral("\"'  +x\"")},
        // Unicode spaces, the byte order mark and control characters before a formula
        {QStringLiteral("\u00a0\u3000=1"), QStringLiteral("\"'\u00a0\u3000=1\"")},
        {QStringLiteral("\u2028\ufeff-1"), QStringLiteral("\"'\u2028\ufeff-1\"")},
        {QStringLiteral("\x01\x1f@a"), QStringLiteral("\"'\x01\x1f@a\"")},
        // a leading tab, CR or LF alone
        {QStringLiteral("\tplain"), QStringLiteral("\"'\tplain\"")},
        {QStringLiteral("\rplain"), QStringLiteral("\"'\rplain\"")},
        {QStringLiteral("\nplain"), QStringLiteral("\"'\nplain\"")},
        // a leading blank alone, or a formula character later, is left as it is
        {QStringLiteral(" plain"), QStringLiteral("\" plain\"")},
        {QStringLiteral("a=b-c"), QStringLiteral("\"a=b-c\"")},
        {QStringLiteral("\u0085=1"), QStringLiteral("\"\u0085=1\"")},
        {QStringLiteral("a\"b"), QStringLiteral("\"a\"\"b\"")},
        {QStringLiteral("=\"x\""), QStringLiteral("\"'=\"\"x\"\"\"")},
        {QStringLiteral("a,b\r\nc"), QStringLiteral("\"a,b\r\nc\"")},
        {QStringLiteral("Büro ⟂ 東京"), QStringLiteral("\"Büro ⟂ 東京\"")},
        {QString(), QStringLiteral("\"\"")},
    };
    for (const auto& [value, cell] : cases)
        EXPECT_EQ(csvCell(value), cell) << value.toStdString();
}

TEST(CsvDocument, ObservationTimeHasMicrosecondsOnlyWhenNotZero) {
    // The LL suffix makes the product 64 bits wide; in a 32-bit int it would overflow.
    const qint64 base = 1741338302LL * 1'000'000; // 2025-03-07T09:05:02Z
    // Three decimals are the least, and six appear when the last three digits are not all zero:
    // 120000 microseconds give .120, while 1 gives .000001.
    const std::pair<qint64, QString> cases[] = {
        {base + 123456, QStringLiteral("2025-03-07T09:05:02.123456Z")},
        {base + 120000, QStringLiteral("2025-03-07T09:05:02.120Z")},
        {base + 1, QStringLiteral("2025-03-07T09:05:02.000001Z")},
        {base, QStringLiteral("2025-03-07T09:05:02.000Z")},
        {0, QStringLiteral("1970-01-01T00:00:00.000Z")},
    };
    for (const auto& [micros, text] : cases)
        EXPECT_EQ(observedUtcText(micros), text) << micros;
}

// Rows made at a given moment, "YYYY-MM-DDThh:mm:ss.ffffffZ".
ScanRow row(const char* ip, ProbeStatus status, const QString& name, const QString& source,
            const char* time) {
    // The row is constructed inside the callback because it takes its time at that moment and
    // Details offers no field to set it.
    return test::rowObservedAt(time, [&] {
        // Details is filled by position here, so a change in the order of its fields changes what
        // these values mean.
        return ScanRow(QString::fromLatin1(ip), status,
                       {name, source, QStringLiteral("Native ICMP echo (IPv4 datagram)"), 1.5});
    });
}

QByteArray golden(const char* name) {
    // Without VX_SOURCE_DIR the path starts at the root directory, and the file will normally not
    // be found.
    QFile file(qEnvironmentVariable("VX_SOURCE_DIR") + QStringLiteral("/tests/app/export/golden/") +
               QString::fromLatin1(name));
    // Opened without the Text flag, so line ends are compared as they are stored. The marker makes
    // a file that cannot be opened show up in the failure output and not pass for an empty
    // document.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing golden file>");
}

TEST(CsvDocument, WholeDocumentsMatchTheGoldenFilesByteForByte) {
    const QString hosts = QStringLiteral("Local hosts file (configured alias; may be stale)");
    const QString none = QStringLiteral("Unavailable — no external lookup");
    const QString unavailable = QStringLiteral("Unavailable");
    // Two of these five rows are replies, one with a name and one without; the others stand for no
    // response, an error and a cancelled probe. The times end in .000, .120, .500 and .007, all
    // without a microsecond part.
    const std::vector<ScanRow> complete = {
        row("10.1.2.1", ProbeStatus::NoIcmpResponse, unavailable, none, "2025-03-07T09:05:01.000Z"),
        row("10.1.2.3", ProbeStatus::IcmpReply, QStringLiteral("printer"), hosts,
            "2025-03-07T09:05:02.120Z"),
        row("10.1.2.4", ProbeStatus::ProbeError, unavailable, none, "2025-03-07T09:05:02.500Z"),
        row("10.1.2.9", ProbeStatus::IcmpReply, unavailable, none, "2025-03-07T09:05:03.007Z"),
        row("10.1.2.10", ProbeStatus::Cancelled, unavailable, none, "2025-03-07T09:05:04.000Z"),
    };
    // Adds what the first list lacks: a name with a non-ASCII letter, a time that needs six
    // decimals, and two rows on either side of midnight.
    const std::vector<ScanRow> cancelled = {
        row("10.1.2.3", ProbeStatus::IcmpReply, QStringLiteral("Büro-Drucker"), hosts,
            "2025-03-07T23:59:59.999001Z"),
        row("10.1.2.4", ProbeStatus::Cancelled, unavailable, none, "2025-03-08T00:00:00.000Z"),
    };
    struct Case {
        const char* golden;
        std::vector<ScanRow> rows;
        QString completion;
        QString subnet;
    };
    // The first case passes just a row without a response and a row with an error, so no reply is
    // among its input. The second passes the full list, and the third a cancelled scan whose
    // completion text and name both hold non-ASCII characters.
    const Case cases[] = {
        {"header_only.csv",
         {complete[0], complete[2]},
         QStringLiteral("Complete"),
         QStringLiteral("10.1.2.0/24")},
        {"two_rows.csv", complete, QStringLiteral("Complete"), QStringLiteral("10.1.2.0/24")},
        {"cancelled.csv", cancelled, QStringLiteral("Cancelled — partial results"),
         QStringLiteral("10.1.0.0/22")},
    };
    for (const Case& c : cases) {
        const QByteArray expected = golden(c.golden);
        // Encoded before comparing, so that a difference in encoding or line ends counts as well
        // as one in the text.
        const QByteArray actual = exportCsv(c.rows, c.completion, c.subnet).toUtf8();
        EXPECT_EQ(actual, expected) << c.golden << "\n--- actual\n"
                                    << actual.toStdString() << "\n--- expected\n"
                                    << expected.toStdString();
    }
}

} // namespace
