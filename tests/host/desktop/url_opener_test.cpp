#include "desktop_stubs.h"
#include "host/desktop/url_opener.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

using namespace vx;
using namespace vx::host;
using vx::test::ConsoleCapture;
using vx::test::StubPath;

namespace {

// While it lives, keeps sending a signal with a handler that does nothing to
// every thread but the caller's, so any wait in them is cut short (EINTR).
// The handler stays for the rest of the program: a signal still on its way
// when the storm ends must not end the program.
class SignalStorm {
  public:
    SignalStorm() {
        static const bool installed = [] {
            struct sigaction ignore {};
            ignore.sa_handler = [](int) {};
            return ::sigaction(SIGUSR1, &ignore, nullptr) == 0;
        }();
        EXPECT_TRUE(installed);
        const auto caller = static_cast<pid_t>(::syscall(SYS_gettid));
        QObject::connect(&m_timer, &QTimer::timeout, [caller] {
            const QStringList threads = QDir(QStringLiteral("/proc/self/task"))
                                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& thread : threads)
                if (thread.toInt() != caller)
                    ::syscall(SYS_tgkill, ::getpid(), thread.toInt(), SIGUSR1);
        });
        m_timer.start(10);
    }

  private:
    QTimer m_timer;
};

TEST(DesktopUrlOpener, TellsWhetherAnApplicationCouldOpenTheAddress) {
    const QUrl plain(QStringLiteral("https://tavrel.example/vexalon/privacy"));
    // A shell would split this at the spaces or the ';', or trip over the quotes.
    const QUrl awkward(
        QStringLiteral("https://tavrel.example/a b/'it''s' \"q\";touch owned;echo $HOME"));
    // Stays past the settle time, then fails: only the settle rule answers true.
    const char* staying = "echo started; /bin/sleep 6; exit 4";
    struct Case {
        const char* what;
        std::optional<const char*> stub; // none: no xdg-open on the path
        bool opened;
        QUrl address;
        bool interrupted = false; // signals keep cutting the watcher's waits short
    };
    const Case cases[] = {
        {"opener exits 0", "exit 0", true, plain},
        {"no handler, exit 3", "echo 'xdg-open: no method available' >&2; exit 3", false, plain},
        {"no handler, exit 4", "echo 'cannot open' >&2; echo out; exit 4", false, plain},
        {"opener stays with the browser", staying, true, plain},
        {"opener stays while signals interrupt the watch", staying, true, plain, true},
        {"address with spaces, quotes and ';'", "exit 0", true, awkward},
        {"no opener at all", std::nullopt, false, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StubPath path;
        if (c.stub)
            path.install(*c.stub);
        // The GUI thread stays free while the opener is watched.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        std::optional<SignalStorm> storm;
        if (c.interrupted)
            storm.emplace();
        ConsoleCapture console;
        QElapsedTimer clock;
        clock.start();
        DesktopUrlOpener opener;
        const bool opened = test::await(opener.openExternal(c.address));
        const qint64 elapsed = clock.elapsed();
        const QByteArray printed = console.restore();
        storm.reset();
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(printed, QByteArray()) << "nothing reaches the console";
        if (c.stub) {
            EXPECT_EQ(path.arguments(), c.address.toEncoded() + '|')
                << "the address is the one argument";
        }
        if (c.stub == staying) {
            EXPECT_GT(ticks, 20) << "the event loop ran while the opener was watched";
            EXPECT_LT(elapsed, 5000) << "answered by the settle rule, long before the opener ends";
        }
    }
}

// The opener gets only its standard streams: a descriptor this program holds
// open without close-on-exec (its own, or one it inherited) stays here.
TEST(DesktopUrlOpener, PassesTheOpenerNoDescriptorButItsStandardStreams) {
    QTemporaryDir folder;
    const QString marker = folder.filePath(QStringLiteral("held-open"));
    const int held = ::open(QFile::encodeName(marker).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GT(held, STDERR_FILENO);
    const QString listing = folder.filePath(QStringLiteral("descriptors"));
    StubPath path;
    // The shell's own descriptors, as links to what they are.
    path.install(
        QByteArray("/bin/ls -l /proc/$$/fd/ > '" + QFile::encodeName(listing) + "'").constData());
    DesktopUrlOpener opener;
    const bool opened =
        test::await(opener.openExternal(QUrl(QStringLiteral("https://tavrel.example/"))));
    ::close(held);
    EXPECT_TRUE(opened);
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the opener ran";
    const QByteArray descriptors = file.readAll();
    EXPECT_TRUE(descriptors.contains("/dev/null")) << descriptors.constData();
    EXPECT_FALSE(descriptors.contains(QFile::encodeName(marker)))
        << "the opener inherited a descriptor:\n"
        << descriptors.constData();
}

} // namespace
