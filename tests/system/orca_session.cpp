/*
 * Runs a private speech-dispatcher and Orca, and turns Orca's growing log into a list of spoken
 * strings. The constructor does the whole start-up in order: settings, speech server, reader, then
 * a wait for the reader's first words; the first step that fails fills m_failure and ends it.
 * Afterwards every query goes through spoken(), which reads on from m_read and appends to
 * m_spoken, so an index into that list stays valid for later calls. The waits poll it by sleeping
 * and block the calling thread.
 */
#include "orca_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace vx::test {
namespace {

// Compares byte counts, not QString lengths, since one character can take several UTF-8 bytes. An
// existing file is replaced.
bool write(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// Asks first and kills only after 10 s. A process that never started returns at once, so the
// destructor also works after a constructor that gave up early.
void end(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The text of one "SPEECH OUTPUT: 'text'{voice}" line of Orca's log.
std::optional<QString> speechOf(const QString& line) {
    // The greedy group runs to the last quote that still lets the rest match, so apostrophes in
    // the text survive: 'don't'{x} gives don't. With no anchor at the front, anything may precede
    // the marker.
    static const QRegularExpression pattern(
        QStringLiteral("SPEECH OUTPUT: '(.*)' ?(\\{[^{}]*\\})?$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    // An empty utterance gives an empty string, not nullopt, and so still takes an index in
    // m_spoken.
    return match.captured(1);
}

} // namespace

Orca::Orca(const QProcessEnvironment& session) {
    // A missing package fails rather than skips: scripts/setup installs them.
    for (const char* tool : {"orca", "speech-dispatcher", "script", "unshare"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_failure = QStringLiteral("%1 is not installed (scripts/setup installs it)")
                            .arg(QLatin1String(tool));
            return;
        }
    const QDir folder(m_folder.path());
    for (const char* name : {"home", "config", "data", "cache", "orca", "speech"})
        folder.mkpath(QLatin1String(name));
    const QString socket = folder.filePath(QStringLiteral("speech/speechd.sock"));
    m_log = folder.filePath(QStringLiteral("orca.log"));

    // Private settings for everything the reader and its speech read or
    // write, never the user's.
    QProcessEnvironment environment = session;
    environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // Must name the same socket as --socket-path below; it leads Orca's client to this server.
    environment.insert(QStringLiteral("SPEECHD_ADDRESS"), QStringLiteral("unix_socket:") + socket);
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));

    // espeak-ng really speaks, through ALSA into a file: the machine has no
    // sound card and no sound server.
    const QString speechConfig = folder.filePath(QStringLiteral("speech"));
    // The mkpath results above are not looked at, so an unusable folder shows up here, as a failed
    // write.
    const bool written =
        write(folder.filePath(QStringLiteral("home/.asoundrc")),
              QStringLiteral("pcm.!default { type file slave.pcm \"null\" file \"%1\" format "
                             "\"raw\" }\n")
                  .arg(folder.filePath(QStringLiteral("speech/spoken.raw")))) &&
        write(speechConfig + QStringLiteral("/speechd.conf"),
              QStringLiteral("LogLevel 2\nLogDir \"%1\"\nAudioOutputMethod \"alsa\"\n"
                             "AddModule \"espeak-ng\" \"sd_espeak-ng\" "
                             "\"/etc/speech-dispatcher/modules/espeak-ng.conf\"\n"
                             "DefaultModule espeak-ng\nDefaultLanguage \"en\"\n")
                  .arg(speechConfig));
    if (!written) {
        m_failure = QStringLiteral("no folder for the screen reader's settings");
        return;
    }

    // Started here rather than spawned by Orca's client, which waits on the
    // spawned server's output and gives up.
    m_speechServer.setProcessEnvironment(environment);
    m_speechServer.setProcessChannelMode(QProcess::MergedChannels);
    m_speechServer.setStandardOutputFile(folder.filePath(QStringLiteral("speech/server.out")));
    m_speechServer.start(QStringLiteral("speech-dispatcher"),
                         {QStringLiteral("--run-single"), QStringLiteral("--timeout"),
                          QStringLiteral("0"), QStringLiteral("--config-dir"), speechConfig,
                          QStringLiteral("--communication-method"), QStringLiteral("unix_socket"),
                          QStringLiteral("--socket-path"), socket});
    QElapsedTimer clock;
    clock.start();
    // The socket file is the sign that the server is ready. The loop can also end without it,
    // hence the second look below.
    while (!QFile::exists(socket) && clock.elapsed() < 30000 &&
           m_speechServer.state() != QProcess::NotRunning)
        QThread::msleep(100);
    if (!QFile::exists(socket)) {
        m_failure = QStringLiteral("speech-dispatcher did not start");
        return;
    }

    // Orca does not flush its debug file; written to a terminal under
    // script(1), its log reaches the file line by line. Never --replace: it
    // would end every other Orca of the user.
    m_reader.setProcessEnvironment(environment);
    m_reader.setProcessChannelMode(QProcess::MergedChannels);
    // script copies the session to its own output as well as to m_log; only the log is read.
    m_reader.setStandardOutputFile(QProcess::nullDevice());
    m_reader.start(QStringLiteral("unshare"),
                   {QStringLiteral("--pid"), QStringLiteral("--fork"),
                    QStringLiteral("--mount-proc"), QStringLiteral("--kill-child"),
                    QStringLiteral("script"), QStringLiteral("-qfec"),
                    QStringLiteral("orca --user-prefs %1 --debug-file=/dev/tty")
                        .arg(folder.filePath(QStringLiteral("orca"))),
                    m_log});
    // Shows only that unshare was launched. Whether Orca itself works is settled by the greeting
    // awaited next.
    if (!m_reader.waitForStarted(10000)) {
        m_failure = QStringLiteral("Orca did not start");
        return;
    }
    if (!waitForSpeech(
            [](const QString& text) { return text == QStringLiteral("Screen reader on."); }, 0,
            60000))
        m_failure =
            QStringLiteral("Orca did not start speaking; it said:\n") + spoken().join(u'\n');
}

Orca::~Orca() {
    // The namespace's first process ends, and every process in it with it.
    end(m_reader);
    // Second, so that the reader still has its speech server while it shuts down.
    end(m_speechServer);
}

QStringList Orca::spoken() {
    QFile file(m_log);
    // While the log can't be opened, as before script creates it, the list is returned unchanged.
    if (file.open(QIODevice::ReadOnly) && file.seek(m_read)) {
        const QByteArray more = file.readAll();
        m_read += more.size();
        // Kept as bytes, because a read can stop inside a line or a UTF-8 character. If one read
        // ends in 'Clo and the next brings se' and a newline, the line is decoded once, whole.
        m_partial += more;
        qsizetype end = 0;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            const QByteArray line = m_partial.left(end);
            m_partial.remove(0, end + 1);
            // The terminal ends lines with a carriage return and newline; untrimmed, the return
            // would keep the pattern's $ from matching.
            if (const std::optional<QString> text = speechOf(QString::fromUtf8(line.trimmed())))
                m_spoken << *text;
        }
    }
    return m_spoken;
}

std::optional<qsizetype> Orca::waitForSpeech(const std::function<bool(const QString&)>& condition,
                                             qsizetype from, int limit) {
    QElapsedTimer clock;
    clock.start();
    // Carried across polls, so each string is tested once: from 5 with 7 strings, it tests 5 and
    // 6, and the next poll begins at 7.
    qsizetype looked = from;
    do {
        const QStringList texts = spoken();
        for (; looked < texts.size(); ++looked)
            if (condition(texts[looked]))
                return looked;
        QThread::msleep(100);
    } while (clock.elapsed() < limit);
    return std::nullopt;
}

// Quiet means that the log stopped growing, so debug lines that carry no speech also restart the
// count. Reaching the limit returns just as quiet does, with no sign to the caller.
void Orca::waitForQuiet(int quiet, int limit) {
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer still;
    still.start();
    // No real offset is -1, so the first pass counts as a change and the quiet time lies wholly
    // within this call. With 1500, a log that last grew 400 ms in returns at about 1900 ms.
    qint64 read = -1;
    while (clock.elapsed() < limit) {
        spoken();
        if (m_read != read) {
            read = m_read;
            still.restart();
        } else if (still.elapsed() >= quiet) {
            return;
        }
        QThread::msleep(100);
    }
}

} // namespace vx::test
