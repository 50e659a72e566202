#pragma once

// Stand-ins for the desktop around a test: a stub opener on a private PATH,
// and a capture of what the process prints.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace vx::test {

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
        const int file =
            ::open(QFile::encodeName(m_folder.filePath(QStringLiteral("console"))).constData(),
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

} // namespace vx::test
