#include "test_support.h"
#include "url_opener.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>

using namespace vx;
using namespace vx::host;

namespace {

// Points PATH at a folder that holds only the stub opener of a case.
class StubPath {
public:
    StubPath() : m_oldPath(qgetenv("PATH")) { qputenv("PATH", m_folder.path().toLocal8Bit()); }
    ~StubPath() { qputenv("PATH", m_oldPath); }

    // A stub xdg-open that records its arguments, then runs the body.
    void install(const char* body) {
        QFile stub(m_folder.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write(QByteArray("#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args\"\n") + body + "\n");
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QByteArray arguments() const {
        QFile file(m_folder.filePath(QStringLiteral("xdg-open.args")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_folder;
    QByteArray m_oldPath;
};

// Sends our own standard output and error into a file while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : m_out(::dup(STDOUT_FILENO)), m_err(::dup(STDERR_FILENO)) {
        const int file = ::open(QFile::encodeName(m_folder.filePath(QStringLiteral("console"))).constData(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~ConsoleCapture() { restore(); }
    QByteArray restore() {
        if (m_out >= 0) {
            ::dup2(m_out, STDOUT_FILENO);
            ::dup2(m_err, STDERR_FILENO);
            ::close(m_out);
            ::close(m_err);
            m_out = m_err = -1;
        }
        QFile file(m_folder.filePath(QStringLiteral("console")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_folder;
    int m_out;
    int m_err;
};

TEST(DesktopUrlOpener, TellsWhetherAnApplicationCouldOpenTheAddress) {
    const QUrl address(QStringLiteral("https://tavrel.example/vexalon/privacy"));
    struct Case {
        const char* what;
        std::optional<const char*> stub; // none: no xdg-open on the path
        bool opened;
    };
    const Case cases[] = {
        {"opener exits 0", "exit 0", true},
        {"no handler, exit 3", "echo 'xdg-open: no method available' >&2; exit 3", false},
        {"no handler, exit 4", "echo 'cannot open' >&2; echo out; exit 4", false},
        {"opener stays with the browser", "echo started; exec /bin/sleep 4", true},
        {"no opener at all", std::nullopt, false},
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
        ConsoleCapture console;
        DesktopUrlOpener opener;
        const bool opened = test::await(opener.openExternal(address));
        const QByteArray printed = console.restore();
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(printed, QByteArray()) << "nothing reaches the console";
        if (c.stub) {
            EXPECT_EQ(path.arguments(), address.toEncoded() + '|') << "the address is the one argument";
        }
        if (c.stub && QByteArray(*c.stub).contains("sleep")) {
            EXPECT_GT(ticks, 20) << "the event loop ran while the opener was watched";
        }
    }
}

} // namespace
