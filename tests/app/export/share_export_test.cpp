/*
 * Tests the export that stages a CSV copy in a folder under a temporary directory and passes its
 * path to a hand-off, which stands in for the system's share menu. The fixture supplies the
 * directory and a fixed clock, so file ages are exact, and it records the path and content that
 * the hand-off saw. A share goes through checking the folder, clearing old copies, writing the new
 * one and waiting for the hand-off; its outcome decides whether the copy stays. Most tests disturb
 * one of these stages and then look at the folder and at the in-progress flag, which has to be
 * clear again before another share can start.
 */
#include "export/share_export.h"
#include "stalled_folder.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace vx;

namespace {

// Both the ages given to staged files and the number in a new copy's name are measured from this
// value, so the tests do not depend on the real time.
constexpr qint64 kNow = 1'765'000'000'000'000; // microseconds, a fixed "now"
constexpr qint64 kDay = CsvShareExport::kMaxAgeMicroseconds;

class ShareExport : public ::testing::Test {
  protected:
    QString staging() const { return root.path() + QStringLiteral("/vx-share-v1"); }

    // root is declared further down and so is constructed after the exporter. The lambda reads it
    // only when called, which must not happen during construction.
    CsvShareExport exporter{[this] { return root.path(); }, [] { return kNow; }};

    // A hand-off that records the staged file and its content at that moment.
    CsvShareExport::HandOff answering(ExportShareOutcome outcome) {
        // The outer lambda is a plain function that starts an inner coroutine without captures.
        // Captures live in the lambda object, which may be gone when the coroutine resumes;
        // parameters are kept in the coroutine's own frame.
        return [this, outcome](QString path) -> QCoro::Task<ExportShareOutcome> {
            return [](ShareExport* self, QString path,
                      ExportShareOutcome outcome) -> QCoro::Task<ExportShareOutcome> {
                // Read before the first suspension, so the record shows what the file held when it
                // was handed over, even if the copy is deleted later.
                QFile file(path);
                self->handedContent =
                    file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                self->handedPath = path;
                // A short real wait makes the share suspend in the hand-off, as it would with a
                // menu, instead of finishing in one go.
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                co_return outcome;
            }(this, std::move(path), outcome);
        };
    }

    ExportShareOutcome share(const QByteArray& bytes,
                             ExportShareOutcome outcome = ExportShareOutcome::handedOff) {
        return test::await(exporter.share(bytes, answering(outcome)));
    }

    // A managed file whose last change was the given age ago.
    void stagedFile(const QString& name, qint64 ageMicroseconds) {
        QDir().mkpath(staging());
        const QString path = staging() + QLatin1Char('/') + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
        // Closed before the age is set: bytes still buffered would otherwise be written afterwards
        // and renew the modification time.
        file.close();
        age(path, ageMicroseconds);
    }
    static void age(const QString& path, qint64 ageMicroseconds) {
        // The time is split into seconds and leftover microseconds. An age of 1000 gives
        // 1,764,999,999 s and 999,000 µs.
        const qint64 at = kNow - ageMicroseconds;
        const timeval times[2] = {{at / 1'000'000, at % 1'000'000},
                                  {at / 1'000'000, at % 1'000'000}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
    // Makes names in the managed form with 16 lower-case hex digits: managed(31) is
    // VX-1031-000000000000001f.csv. Different numbers give different names, which the tests use to
    // keep groups of files apart.
    static QString managed(int n) {
        return QStringLiteral("VX-%1-%2.csv").arg(1000 + n).arg(n, 16, 16, QLatin1Char('0'));
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    // The System filter is needed for dangling links to be listed, and Hidden shows dot files, so
    // nothing left in the folder goes unseen.
    QStringList entries() const {
        return QDir(staging()).entryList(
            QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir root;
    QString handedPath;
    QByteArray handedContent;
};

TEST_F(ShareExport, StagesAPrivateFlushedCopyUnderAFreshManagedName) {
    const QByteArray document("\xEF\xBB\xBF\"IP address\"\r\n");
    EXPECT_EQ(share(document), ExportShareOutcome::handedOff);
    EXPECT_EQ(handedContent, document);
    EXPECT_EQ(QFileInfo(handedPath).absolutePath(), staging());
    const QString name = QFileInfo(handedPath).fileName();
    EXPECT_TRUE(CsvShareExport::managedName().match(name).hasMatch()) << name.toStdString();
    EXPECT_TRUE(name.startsWith(QStringLiteral("VX-%1-").arg(kNow))) << name.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(handedPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(QFile::exists(handedPath)); // a handed-off copy stays for the receiver
    EXPECT_FALSE(exporter.inProgress());

    // A second share draws a different name.
    const QString first = handedPath;
    // The clock stands still, so the two names can differ only in the part after the time. The
    // outcome unknown keeps its copy just as handedOff does.
    share(document, ExportShareOutcome::unknown);
    EXPECT_NE(handedPath, first);
    EXPECT_TRUE(QFile::exists(handedPath));
}

TEST_F(ShareExport, SizeBoundsAreOneByteToFourMebibytes) {
    // The upper bound is 4 × 1024 × 1024 = 4,194,304 bytes, itself still accepted; one byte more
    // is refused, as is an empty document.
    const std::pair<qsizetype, bool> cases[] = {
        {0, false}, {1, true}, {4'194'304, true}, {4'194'305, false}};
    for (const auto& [size, staged] : cases) {
        // Cleared in each round so that an empty path after a refusal proves the hand-off was not
        // called, and is not a leftover of the round before.
        handedPath.clear();
        if (staged) {
            EXPECT_EQ(share(QByteArray(size, 'x')), ExportShareOutcome::handedOff) << size;
            EXPECT_EQ(QFileInfo(handedPath).size(), size);
        } else {
            EXPECT_THROW(share(QByteArray(size, 'x')), std::invalid_argument) << size;
            EXPECT_TRUE(handedPath.isEmpty()) << size;
        }
        EXPECT_FALSE(exporter.inProgress());
    }
}

TEST_F(ShareExport, RefusesAt32RecentCopiesAndRemovesThoseOlderThanADay) {
    struct Case {
        int recent;
        int old;
        bool proceeds;
    };
    // With 31 recent copies the new one is the 32nd and fits; with 32 there is no room. The case
    // 31 + 5 would be refused if old copies counted, so they have to be cleared before the limit
    // is applied.
    for (const Case c :
         {Case{31, 0, true}, Case{32, 0, false}, Case{31, 5, true}, Case{0, 40, true}}) {
        QDir(staging()).removeRecursively();
        for (int i = 0; i < c.recent; ++i)
            stagedFile(managed(i), i == 0 ? kDay : 1000); // exactly a day old is still recent
        // Numbers from 100 up keep the old files from overwriting the recent ones, which use 0 to
        // 31.
        for (int i = 0; i < c.old; ++i)
            stagedFile(managed(100 + i), kDay + 1);
        if (c.proceeds) {
            EXPECT_EQ(share("data"), ExportShareOutcome::handedOff) << c.recent << "/" << c.old;
            // The recent copies plus the new one: any old copy still there would raise this
            // number.
            EXPECT_EQ(entries().size(), c.recent + 1) << c.recent << "/" << c.old;
        } else {
            // The inner handler checks the wording and throws again, so that the outer check can
            // still confirm the exception's type.
            EXPECT_THROW(
                {
                    try {
                        share("data");
                    } catch (const std::logic_error& e) {
                        EXPECT_STREQ(e.what(),
                                     "Temporary export limit reached; try again tomorrow");
                        throw;
                    }
                },
                std::logic_error);
            EXPECT_EQ(entries().size(), c.recent); // nothing written
        }
        for (int i = 0; i < c.old; ++i)
            EXPECT_FALSE(QFile::exists(staging() + QLatin1Char('/') + managed(100 + i)));
    }
}

TEST_F(ShareExport, LeavesEverythingButItsOwnOldRegularFilesAlone) {
    // These files are three days old, well past the age limit, so it is their names alone that
    // must keep them from being deleted.
    const QStringList foreign = {
        QStringLiteral("VX-1000-00000000000000AB.csv"), // upper-case hex
        QStringLiteral("notes.csv"), QStringLiteral("VX-1000-00000000000000ab.csv.bak"),
        QStringLiteral("VX-1-0123456789abcdef.csv\n"), // a trailing line break
    };
    for (const QString& name : foreign)
        stagedFile(name, 3 * kDay);
    const QString folder = managed(1); // a sub-folder with a managed name
    ASSERT_TRUE(QDir(staging()).mkdir(folder));
    // 32 links with managed names, old targets: neither counted nor deleted
    stagedFile(QStringLiteral("target.txt"), 3 * kDay);
    // Exactly as many links as the limit allows copies: if they counted, the share below would be
    // refused.
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(QFile::link(staging() + QStringLiteral("/target.txt"),
                                staging() + QLatin1Char('/') + managed(200 + i)));
    const QStringList before = entries();

    EXPECT_EQ(share("data"), ExportShareOutcome::handedOff);
    QStringList after = entries();
    // The new copy is taken out of the list, after which the folder must match its earlier state
    // entry by entry.
    after.removeOne(QFileInfo(handedPath).fileName());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(QFileInfo(staging() + QLatin1Char('/') + folder).isDir());
}

TEST_F(ShareExport, RefusesAStagingPathThatIsNotARealDirectory) {
    QTemporaryDir elsewhere;
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"regular file", [&] { return QFile(staging()).open(QIODevice::WriteOnly); }},
        {"link to a directory", [&] { return QFile::link(elsewhere.path(), staging()); }},
        {"dangling link",
         [&] { return QFile::link(root.path() + QStringLiteral("/none"), staging()); }},
    };
    for (const auto& [what, make] : cases) {
        // Clears what the previous round put at the staging path. For a link this removes the link
        // and not the directory it points to.
        QFile::remove(staging());
        ASSERT_TRUE(make()) << what;
        try {
            share("data");
            ADD_FAILURE() << what << ": staged";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Unsafe staging directory") << what;
        }
        // An empty target folder shows that nothing was written through the link before the
        // refusal.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << what;
        EXPECT_FALSE(exporter.inProgress()) << what;
    }
}

TEST_F(ShareExport, ATemporaryDirectoryReachedThroughALinkIsUsed) {
    QTemporaryDir real;
    const QString link = root.path() + QStringLiteral("/tmp-link");
    ASSERT_TRUE(QFile::link(real.path(), link));
    // Captured by reference and read on each call, never to be moved.
    // NOLINTNEXTLINE(performance-no-automatic-move)
    CsvShareExport linked([&] { return link; }, [] { return kNow; });
    // The temporary directory itself may be a link, unlike the staging folder inside it. The
    // second round matters because the folder then exists and has to pass the check for a real
    // directory.
    for (int i = 0; i < 2; ++i) { // creating the staging folder, then finding it
        EXPECT_EQ(test::await(linked.share("data", answering(ExportShareOutcome::handedOff))),
                  ExportShareOutcome::handedOff);
        EXPECT_TRUE(QFile::exists(real.path() + QStringLiteral("/vx-share-v1/") +
                                  QFileInfo(handedPath).fileName()));
    }
}

TEST_F(ShareExport, OldCopiesRemovedByOthersMeanwhileAreSkipped) {
    QDir().mkpath(staging());
    std::atomic<bool> done = false;
    // Another share's clean-up, racing ours: old copies appear and vanish.
    std::thread other([&] {
        // The loop has a fixed end as well as the flag. Each file is unlinked before the next is
        // made, so this thread adds at most one copy at a time and stays far from the limit of 32.
        for (int i = 0; i < 20000 && !done; ++i) {
            const QByteArray path =
                QFile::encodeName(staging() + QLatin1Char('/') + managed(i % 8));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0600);
            if (fd >= 0) {
                const qint64 at = kNow - 3 * kDay;
                const timespec times[2] = {{at / 1'000'000, 0}, {at / 1'000'000, 0}};
                ::futimens(fd, times);
                ::close(fd);
            }
            ::unlink(path.constData());
        }
    });
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        try {
            // Dismissed shares delete their copy. With any other outcome the 300 rounds would run
            // into the limit of 32 and count as failures.
            share("data", ExportShareOutcome::dismissed);
        } catch (const std::exception&) {
            ++failures;
        }
    }
    done = true;
    // Joined before the check and before done goes out of scope, since the thread still reads it
    // by reference.
    other.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(ShareExport, CreatesMissingParentsClosedToOthers) {
    CsvShareExport deep([this] { return root.path() + QStringLiteral("/a/b"); },
                        [] { return kNow; });
    EXPECT_EQ(test::await(deep.share("data", answering(ExportShareOutcome::unknown))),
              ExportShareOutcome::unknown);
    // Each level that had to be created is checked, not just the last, because the parents must be
    // closed to others as well.
    for (const char* folder : {"/a", "/a/b", "/a/b/vx-share-v1"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(root.path() + QString::fromLatin1(folder)).constData(),
                          &info),
                  0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(ShareExport, DismissedDeletesTheCopy) {
    EXPECT_EQ(share("data", ExportShareOutcome::dismissed), ExportShareOutcome::dismissed);
    // The recorded content shows that the copy was really written and handed over before it was
    // deleted.
    EXPECT_EQ(handedContent, "data");
    EXPECT_FALSE(QFile::exists(handedPath));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(ShareExport, ASecondShareWhileOneRunsIsRefused) {
    // The task is kept and not awaited yet. The flag is already set when share() returns, which is
    // what makes the second call fail.
    auto first = exporter.share("one", answering(ExportShareOutcome::handedOff));
    EXPECT_TRUE(exporter.inProgress());
    const QString firstPath = handedPath;
    try {
        share("two");
        ADD_FAILURE() << "second share ran";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "A share is already in progress");
    }
    // An unchanged path shows that the refused share did not reach its hand-off.
    EXPECT_EQ(handedPath, firstPath);
    EXPECT_EQ(test::await(first), ExportShareOutcome::handedOff);
    EXPECT_FALSE(exporter.inProgress());
    EXPECT_EQ(entries().size(), 1);
}

TEST_F(ShareExport, AFailedHandOffClearsTheFlagAndDeletesTheCopyNothingReceived) {
    // Fails after a suspension, so the error arrives while the share is waiting and not during the
    // call that starts the hand-off.
    auto failing = [this](QString path) -> QCoro::Task<ExportShareOutcome> {
        handedPath = std::move(path);
        return []() -> QCoro::Task<ExportShareOutcome> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("menu failed");
        }();
    };
    EXPECT_THROW(test::await(exporter.share("data", failing)), std::runtime_error);
    EXPECT_FALSE(exporter.inProgress());
    EXPECT_FALSE(handedPath.isEmpty());
    EXPECT_FALSE(QFile::exists(handedPath));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(ShareExport, AHandOffNoLongerWaitedForEndsAsUnknownAndKeepsItsCopy) {
    // A portal that never answers, until the test lets it.
    bool release = false;
    bool lateAnswered = false;
    auto waiting = [&](QString path) -> QCoro::Task<ExportShareOutcome> {
        handedPath = std::move(path);
        // Pointers are passed as parameters because the coroutine outlives the share's wait for
        // it. The two flags they point to must stay alive until it has finished, which the wait
        // for lateAnswered below sees to.
        return [](const bool* release, bool* answered) -> QCoro::Task<ExportShareOutcome> {
            while (!*release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            *answered = true;
            co_return ExportShareOutcome::dismissed;
        }(&release, &lateAnswered);
    };
    EXPECT_FALSE(exporter.awaitingHandOff());
    exporter.endHandOff(); // nothing to end: no effect
    auto sharing = exporter.share("data", waiting);
    // Staging comes first and takes its own time, so the test has to turn the event loop until the
    // share has reached its hand-off; ending it earlier would have no effect.
    ASSERT_TRUE(test::waitUntil([&] { return exporter.awaitingHandOff(); }));
    EXPECT_TRUE(exporter.inProgress());
    EXPECT_FALSE(sharing.isReady());
    exporter.endHandOff();
    EXPECT_EQ(test::await(sharing), ExportShareOutcome::unknown);
    EXPECT_FALSE(exporter.inProgress());
    EXPECT_FALSE(exporter.awaitingHandOff());
    EXPECT_EQ(readFile(handedPath), "data");
    // Saved now, because the next share records its own path in handedPath.
    const QString first = handedPath;

    // The next share runs while the first hand-off still waits.
    EXPECT_EQ(share("next", ExportShareOutcome::handedOff), ExportShareOutcome::handedOff);
    // The first hand-off's late answer changes nothing: its copy stays.
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return lateAnswered; }));
    // Lets whatever the late answer set off run before the check. That answer is dismissed, which
    // would delete the copy if it were still heeded.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_EQ(entries().size(), 2);
}

TEST_F(ShareExport, AStalledFolderHoldsTheShareButNotTheCallingThread) {
    test::StalledFolder stalled;
    if (!stalled.available())
        GTEST_SKIP() << stalled.error().toStdString();
    CsvShareExport slow([&] { return stalled.path(); }, [] { return kNow; });
    auto sharing = slow.share("data", answering(ExportShareOutcome::handedOff));
    // Only a thread other than this one can be waiting on the file system
    // while this one turns its event loop.
    EXPECT_TRUE(test::waitUntil([&] { return stalled.holding(); }, 20000))
        << "the staging ran on the calling thread";
    EXPECT_TRUE(slow.inProgress());
    // The refusal comes while the first share is still held by the file system, so the flag covers
    // the staging as well as the hand-off.
    EXPECT_THROW(test::await(slow.share("two", answering(ExportShareOutcome::handedOff))),
                 std::logic_error);
    stalled.release();
    EXPECT_THROW(test::await(sharing), std::runtime_error);
    // Confirms that it was this test that let the folder go, and not the helper's own watchdog.
    EXPECT_FALSE(stalled.releasedByWatchdog());
    // Staging failed, so the hand-off was never given a path.
    EXPECT_TRUE(handedPath.isEmpty());
    EXPECT_FALSE(slow.inProgress());
}

TEST_F(ShareExport, AStagingFolderSwappedForALinkAfterItsCheckGetsNothing) {
    // Someone else's folder, with an old copy of ours in it.
    QTemporaryDir elsewhere;
    const QString bait = elsewhere.path() + QLatin1Char('/') + managed(7);
    const QString moved = root.path() + QStringLiteral("/moved-away");
    // Nothing: the hand-off fails, and its copy is deleted as a dismissed one is.
    for (const std::optional<ExportShareOutcome> outcome :
         {std::optional(ExportShareOutcome::handedOff),
          std::optional(ExportShareOutcome::dismissed), std::optional<ExportShareOutcome>()}) {
        // The trace shows -1 for the round in which the hand-off throws, as that one has no
        // outcome.
        SCOPED_TRACE(outcome ? static_cast<int>(*outcome) : -1);
        QDir(moved).removeRecursively();
        QFile::remove(staging());
        stagedFile(managed(1), kDay + 1); // old: deleted by the share
        // The bait has a managed name and is old enough to be deleted, so a clean-up that followed
        // the swapped link would remove it and be noticed.
        ASSERT_TRUE(QFile::copy(staging() + QLatin1Char('/') + managed(1), bait));
        age(bait, kDay + 1);
        bool swapped = false;
        // The clock is read after the folder is checked and before the old
        // copies are listed and the new one is written: just then, the
        // folder is moved away and a link to the other folder takes its name.
        CsvShareExport racing([this] { return root.path(); },
                              [&] {
                                  // Works for one reading of the clock per share. A second reading
                                  // would find the moved folder already there, the rename would
                                  // fail and swapped would turn false.
                                  swapped = QDir().rename(staging(), moved) &&
                                            QFile::link(elsewhere.path(), staging());
                                  return kNow;
                              });
        if (outcome) {
            EXPECT_EQ(test::await(racing.share("data", answering(*outcome))), *outcome);
        } else {
            auto failing = [](const QString&) -> QCoro::Task<ExportShareOutcome> {
                return []() -> QCoro::Task<ExportShareOutcome> {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                    throw std::runtime_error("menu failed");
                }();
            };
            EXPECT_THROW(test::await(racing.share("data", failing)), std::runtime_error);
        }
        ASSERT_TRUE(swapped);
        // Written, cleaned and (when nothing received it) deleted in the
        // folder that was checked.
        const QStringList kept = QDir(moved).entryList(QDir::Files);
        // Only a handed-off copy remains. An empty optional compares unequal to handedOff, so the
        // failing round expects 0, and the old copy must be gone in every round.
        EXPECT_EQ(kept.size(), outcome == ExportShareOutcome::handedOff ? 1 : 0)
            << kept.join(' ').toStdString();
        for (const QString& name : kept)
            EXPECT_EQ(readFile(moved + QLatin1Char('/') + name), "data");
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{managed(7)});
        // QFile::copy does not overwrite, so the bait has to go before the next round can plant it
        // again.
        EXPECT_TRUE(QFile::remove(bait));
    }
}

} // namespace
