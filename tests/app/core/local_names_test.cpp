#include "core/local_names.h"
#include "test_support.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vx;

namespace {

QList<QPair<QString, QString>> entriesOf(const char* text) {
    return parseHosts(QString::fromUtf8(text)).entries();
}

using Entries = QList<QPair<QString, QString>>;

TEST(ParseHosts, KeepsOnlyPlainIPv4EntriesWithOneWellFormedName) {
    const QString longName = QString(254, QLatin1Char('a'));
    const QString longestName = QString(253, QLatin1Char('b'));
    const std::pair<QString, Entries> cases[] = {
        {"10.0.0.1 printer printer.lan p", {{"10.0.0.1", "printer"}}},
        {"10.0.0.2 nas\n10.0.0.2 nas", {{"10.0.0.2", "nas"}}},
        {"10.0.0.3 nas\n10.0.0.3 backup", {}},
        {"10.0.0.4 NAS\n10.0.0.4 nas", {}},
        {"10.0.0.5 -bad\n10.0.0.6 bad-\n10.0.0.7 .bad\n10.0.0.8 bad.\n10.0.0.9 under_score", {}},
        {"10.0.0.10 " + longName, {}},
        {"10.0.0.11 " + longestName, {{"10.0.0.11", longestName}}},
        {"10.0.0.12", {}},
        {" \t 10.0.0.13\trouter   # the gateway", {{"10.0.0.13", "router"}}},
        {"# 10.0.0.14 commented\n10.0.0.15#x y", {}},
        {"010.0.0.16 zero\n10.0.0.256 big\n::1 localhost\nfe80::1%eth0 link", {}},
        {"10.0.0.17 a\r10.0.0.18 b\r\n10.0.0.19 c\n",
         {{"10.0.0.17", "a"}, {"10.0.0.18", "b"}, {"10.0.0.19", "c"}}},
        {"10.0.0.20 Mixed.Case-1", {{"10.0.0.20", "Mixed.Case-1"}}},
        {"10.0.0.21\u00A0wide", {{"10.0.0.21", "wide"}}}, // a Unicode space separates
        // ECMAScript white space: U+FEFF separates and is trimmed; U+0085 and
        // U+180E do neither.
        {"10.0.0.1\u0085printer\n10.0.0.2\uFEFFnas\n", {{"10.0.0.2", "nas"}}},
        {"\uFEFF10.0.0.25 bom\uFEFF\n\u2028\u3000\v10.0.0.26\u202Fwide\f",
         {{"10.0.0.25", "bom"}, {"10.0.0.26", "wide"}}},
        {"10.0.0.27\u180Emongolian\n10.0.0.28 nel\u0085\n\u008510.0.0.29 lead\n10.0.0.30 mvs\u180E",
         {}},
        {"10.0.0.22 naïve", {}},
        {"10.0.0.23 x\n10.0.0.22 y\n10.0.0.23 x", {{"10.0.0.23", "x"}, {"10.0.0.22", "y"}}},
        {"0.0.0.0 blocked\n255.255.255.255 broadcasthost",
         {{"0.0.0.0", "blocked"}, {"255.255.255.255", "broadcasthost"}}},
        {"10.0.0.24. dot\n10.0.0 three\n10.0.0.0.1 five", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.left(60).toStdString());
        EXPECT_EQ(parseHosts(text).entries(), expected);
    }
    EXPECT_EQ(entriesOf("10.0.0.1 a\n10.0.0.1 b\n10.0.0.1 a").size(), 0);
}

// A name reaches the results table and the CSV as written, so nothing in it may
// break it over two lines or reorder the text after it.
TEST(ParseHosts, NamesCarryNoSeparatorOrBidirectionalControl) {
    // Line and paragraph separators are white space: they end the name, and
    // what follows is an alias.
    EXPECT_EQ(entriesOf("10.0.0.1 nas\u2028backup\n10.0.0.2 printer\u2029 old"),
              (Entries{{"10.0.0.1", "nas"}, {"10.0.0.2", "printer"}}));
    const char16_t controls[] = {u'\u200E', u'\u200F', u'\u061C', u'\u202A', u'\u202B', u'\u202C',
                                 u'\u202D', u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069'};
    for (const char16_t control : controls) {
        SCOPED_TRACE(QString::number(control, 16).toStdString());
        const QChar c(control);
        for (const QString& line : {QStringLiteral("10.0.0.3 nas") + c + QStringLiteral("pu"),
                                    QStringLiteral("10.0.0.3 ") + c + QStringLiteral("nas"),
                                    QStringLiteral("10.0.0.3 nas") + c})
            EXPECT_EQ(parseHosts(line).entries(), Entries{}) << "the line is skipped, not repaired";
    }
}

// Ping a Host asks the file for the one name typed: first names and aliases
// alike, in any ASCII letter case, under the same line rules as the sweep's map.
TEST(HostsAddressesOf, FindsANameWhereverALineGivesIt) {
    const QString text = QStringLiteral("127.0.0.1 localhost\n"
                                        "10.0.0.1 nas nas.lan # short name first\n"
                                        "10.0.0.2 NAS.Lan\n"
                                        "10.0.0.1 nas.lan\n"
                                        "10.0.0.3 printer.lan\n"
                                        "10.0.0.3 copier.lan\n"
                                        "  10.0.0.4\tbad_name  nas.lan\n"
                                        "010.0.0.5 nas.lan\n"
                                        "fe80::1 nas.lan\n"
                                        "# 10.0.0.6 nas.lan\n"
                                        "10.0.0.7 nas.lan.old\n"
                                        "10.0.0.8 kitchen.lan\n");
    const struct {
        const char* name;
        QStringList expected;
    } cases[] = {
        {"nas.lan", {"10.0.0.1", "10.0.0.2", "10.0.0.4"}},
        {"NAS.LAN", {"10.0.0.1", "10.0.0.2", "10.0.0.4"}},
        {"copier.lan", {"10.0.0.3"}},
        {"printer.lan", {"10.0.0.3"}},
        {"nas", {"10.0.0.1"}},
        {"lan", {}},
        {"nas.la", {}},
        {"", {}},
        {"KITCHEN.lan", {"10.0.0.8"}},
        // Only A-Z and a-z fold, as in the C library's hosts lookup: Unicode
        // case folding would take the long s for "s" and the Kelvin sign for "k".
        {"na\u017F.lan", {}},
        {"NA\u017F", {}},
        {"\u212Aitchen.lan", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostsAddressesOf(text, QString::fromUtf8(c.name)), c.expected);
    }
}

class HostsFile : public ::testing::Test {
  protected:
    QString write(const QByteArray& bytes) {
        QString path = folder.filePath(QStringLiteral("hosts"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    QTemporaryDir folder;
};

TEST_F(HostsFile, IsReadWithinItsSizeLimitAndStrictUtf8) {
    const QByteArray entry = "10.0.0.1 printer\n";
    const auto padded = [&](qint64 size) {
        QByteArray bytes = entry;
        bytes.append(QByteArray(size - entry.size() - 1, ' ')).append('\n');
        return bytes;
    };
    const std::tuple<const char*, QByteArray, qsizetype> cases[] = {
        {"exactly 1,048,576 bytes", padded(1048576), 1},
        {"1,048,577 bytes", padded(1048577), 0},
        {"far larger", padded(qint64{4} * 1048576), 0},
        {"one malformed byte", entry + QByteArray("10.0.0.2 b\xff\n"), 0},
        {"a truncated sequence", entry + QByteArray("\xc3"), 0},
        {"well-formed UTF-8", entry + QByteArray("# caf\xc3\xa9\n"), 1},
        {"a byte order mark before the first entry", QByteArray("\xef\xbb\xbf") + entry, 1},
    };
    for (const auto& [what, bytes, size] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(test::await(readLocalNames(write(bytes))).size(), size);
    }
}

TEST_F(HostsFile, AMissingOrUnreadableFileGivesNoNamesWithoutWaiting) {
    EXPECT_TRUE(test::await(readLocalNames(folder.filePath(QStringLiteral("absent")))).isEmpty());
    EXPECT_TRUE(test::await(readLocalNames(folder.path())).isEmpty()) << "a directory";

    // Only a regular file is read.
    const QString path = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const QByteArray entry = "10.0.0.1 printer\n";
    // Without a writer, a blocking open of a FIFO waits for one for ever; with
    // one, its text would be read although a pipe is no hosts file.
    for (const bool withWriter : {false, true}) {
        SCOPED_TRACE(withWriter ? "a FIFO holding an entry" : "a FIFO nobody writes");
        // Read and write: the open of a FIFO for writing alone would wait for a reader.
        const int writer =
            withWriter ? ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC) : -1;
        if (withWriter) {
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, entry.constData(), entry.size()), entry.size());
        }
        auto reading = readLocalNames(path);
        const bool ended = test::waitUntil([&] { return reading.isReady(); });
        if (!ended) // free the stuck read so the failure is reported instead of hanging
            ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        EXPECT_TRUE(ended) << "the read waited on the FIFO";
        EXPECT_TRUE(test::await(reading).isEmpty());
        if (writer >= 0)
            ::close(writer);
    }
}

} // namespace
