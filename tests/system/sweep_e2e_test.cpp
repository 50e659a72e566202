// The whole sweep for real: the home screen in the host's window, the host's
// ICMP dispatch and echo engine, and test hosts in a second namespace that
// in_netns.sh made (10.213.0.10, .20 and .30; this namespace holds .1).
#include "app_harness.h"
#include "host/desktop/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vx;

namespace {

// Drives the loaded window with clicks and typed text, then checks both the text it shows and the
// sweep and export state that its home page exposes as properties. SetUp must find that page
// before any helper can work, and the fixture does not own the two state pointers it takes from
// it. scan() only starts a sweep, so each test waits on scanning() before it reads results. The
// save test also waits on exporting() before it opens the written file.
class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
        window = host::MainWindow::load();
        window->resize(1180, 2400);
        window->show();
        ASSERT_TRUE(test::waitUntil([&] { return find("homePage") != nullptr; }));
        sweep = find("homePage")->property("sweepState").value<SweepState*>();
        exports = find("homePage")->property("exportState").value<ExportState*>();
        ASSERT_NE(exports, nullptr);
        ASSERT_NE(sweep, nullptr);
    }

    QObject* find(const char* name) const {
        return test::AppHarness::findIn(window->contentItem(), QString::fromLatin1(name));
    }
    QString text(const char* name) const { return find(name)->property("text").toString(); }
    void click(const char* name) {
        auto* item = qobject_cast<QQuickItem*>(find(name));
        // ASSERT_NE needs a void function and leaves only this helper; the calling test carries on
        // after the failure.
        ASSERT_NE(item, nullptr) << name;
        test::clickItem(*window, item);
    }
    void scan(const QString& subnet) {
        test::typeInto(*window, qobject_cast<QQuickItem*>(find("subnetField")), subnet);
        click("scanButton");
        // Checked at once, without a wait: if the sweep had not begun yet, a later wait for
        // scanning() to turn false would pass immediately.
        ASSERT_TRUE(sweep->scanning());
    }
    QStringList tableAddresses() const { return test::tableAddresses(sweep); }
    // Clicks Save CSV; the host's save dialog once it shows, or null.
    QFileDialog* openSaveDialog() {
        click("saveCsvButton");
        QFileDialog* dialog = nullptr;
        // The result of the wait is dropped on purpose: on a timeout dialog is still null, which
        // callers assert on. The visibility test keeps a closed dialog that still exists from
        // being taken for the new one.
        test::waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                    dialog = found;
            return dialog != nullptr;
        });
        return dialog;
    }

    std::unique_ptr<host::MainWindow> window;
    SweepState* sweep = nullptr;
    ExportState* exports = nullptr;
};

TEST_F(EndToEnd, ASweepListsExactlyTheAnsweringHostsInAddressOrder) {
    scan(QStringLiteral("10.213.0.0/27"));
    ASSERT_TRUE(test::waitUntil([&] { return !sweep->scanning(); }, 15000));
    EXPECT_EQ(tableAddresses(),
              (QStringList{"10.213.0.1", "10.213.0.10", "10.213.0.20", "10.213.0.30"}));
    // A /27 spans 32 addresses; without the network and broadcast addresses 30 are left, .1 to
    // .30. Four answer, this namespace's own .1 among them, so 30 - 4 = 26 stay silent.
    EXPECT_EQ(text("countsLine"),
              QStringLiteral("Checked 30 / 30 · Responded 4 · No ICMP response 26 · Errors 0"));
    EXPECT_EQ(text("statusLine"), QStringLiteral("Complete  •  10.213.0.0/27  •  Live data"));
    EXPECT_EQ(text("heading"), QStringLiteral("Responding devices  ·  4"));
    for (const ScanRow& row : sweep->rows()) {
        if (isResponding(row)) {
            ASSERT_TRUE(row.rttMs().has_value()) << row.ip().toStdString();
            EXPECT_GT(*row.rttMs(), 0.0);
        }
    }
}

TEST_F(EndToEnd, CancelEndsTheSweepWithPartialResults) {
    scan(QStringLiteral("10.213.0.0/24"));
    // The test hosts answer at once; the silent addresses hold their workers.
    ASSERT_TRUE(test::waitUntil([&] { return sweep->respondingCount() >= 2; }, 5000));
    click("cancelButton");
    QElapsedTimer clock;
    clock.start();
    // The wait allows far more than the limit checked next, so a slow cancel is reported with its
    // measured time.
    ASSERT_TRUE(test::waitUntil([&] { return !sweep->scanning(); }, 5000));
    EXPECT_LT(clock.elapsed(), 1000) << "the host drops the cancelled probes within a poll slice";
    EXPECT_EQ(text("statusLine"),
              QStringLiteral("Cancelled — partial results  •  10.213.0.0/24  •  Live data"));
    // A full /24 sweep would cover 254 hosts.
    EXPECT_LT(sweep->rowCount(), 254);
    // Counted afresh from the rows, to compare with the state's own running count.
    const ScanCounts counts(sweep->rows());
    EXPECT_EQ(counts.cancelled(), 0) << "rows finishing after the cancel are not reported";
    EXPECT_EQ(counts.responded(), sweep->respondingCount());
}

// Save CSV through the host's real save dialog: type a name, accept, and the
// file holds exactly the responding rows on screen in the document's format.
TEST_F(EndToEnd, SaveCsvThroughTheRealSaveDialogWritesTheRowsOnScreen) {
    scan(QStringLiteral("10.213.0.0/27"));
    ASSERT_TRUE(test::waitUntil([&] { return !sweep->scanning(); }, 15000));
    const QStringList onScreen = tableAddresses();
    ASSERT_FALSE(onScreen.isEmpty());

    QFileDialog* dialog = openSaveDialog();
    ASSERT_NE(dialog, nullptr);
    // Not the program's working folder: the user's documents, or home.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_EQ(dialog->directory().absolutePath(), QFileInfo(documents).isDir()
                                                      ? QDir(documents).absolutePath()
                                                      : QDir::home().absolutePath());
    // This is the object name inside Qt's own widget dialog; a native platform dialog has no such
    // child.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^VX-[0-9]+\\.csv$")).match(name->text()).hasMatch())
        << name->text().toStdString();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sweep.csv"));
    name->setFocus();
    // Typing then replaces the suggested name instead of adding to it.
    name->selectAll();
    QTest::keyClicks(name, path);
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !exports->exporting(); }, 10000));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"IP address\",\"Device name\","));
    ASSERT_TRUE(bytes.endsWith("\r\n"));
    // Skips the three-byte UTF-8 byte order mark. Splitting at the line feed leaves a carriage
    // return on each line and one empty piece at the end.
    QList<QByteArray> lines = bytes.mid(3).split('\n');
    lines.removeLast(); // after the final line end
    QStringList saved;
    for (const QByteArray& line : lines) {
        ASSERT_TRUE(line.endsWith('\r')) << line.toStdString();
        // Ten separators make eleven quoted fields, in the header as well.
        EXPECT_EQ(line.count(",\""), 10) << line.toStdString();
        saved << QString::fromUtf8(line.mid(1, line.indexOf('"', 1) - 1));
    }
    saved.removeFirst(); // the header
    EXPECT_EQ(saved, onScreen);
    // Index 1 is the first data row, since only saved lost its header.
    EXPECT_TRUE(lines.at(1).endsWith("\"10.213.0.0/27\",\"Live\",\"Complete\"\r"))
        << lines.at(1).toStdString();

    QFileDialog* again = openSaveDialog();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->directory().absolutePath(), QDir(folder.path()).absolutePath())
        << "the next save starts where the last one went";
    again->reject();
    // The rejected dialog must end the export too, before the window goes away.
    ASSERT_TRUE(test::waitUntil([&] { return !exports->exporting(); }, 10000));
}

} // namespace
