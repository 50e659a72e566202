/*
 * Runs weston on its X11 backend inside a private Xvfb and uses xdotool to arrange the windows
 * that show its outputs. The constructor does the work in a fixed order: find the tools, start an
 * X server large enough, make the runtime folder, write the configuration, start the process, wait
 * until a client sees the outputs, place the windows. The first step that fails fills m_failure
 * and ends the sequence; running() only tests that string. An output's position in m_outputs ties
 * the parts together: it gives the name in the configuration, the window title looked for and the
 * x offset.
 */
#include "weston.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace vx::test {
namespace {

// The X server holds every output's window side by side.
QSize screenFor(const QList<QSize>& outputs) {
    // Widths add up and the tallest output sets the height: 1280x720 and 800x1000 need 2080x1000.
    // outputOrigin() sums the same widths, so the two must change together or a window would lie
    // partly off the screen.
    QSize screen(0, 0);
    for (const QSize& output : outputs)
        screen = QSize(screen.width() + output.width(), std::max(screen.height(), output.height()));
    return screen;
}

} // namespace

// After a missing tool or an empty list m_server is still null, so server(), which dereferences
// it, may be called only once the X server was made. failure() and machineLacksDisplay() work in
// either state.
Weston::Weston(const QList<QSize>& outputs) : m_outputs(outputs) {
    // A missing package fails rather than skips: scripts/setup installs them.
    for (const char* tool : {"weston", "wayland-info"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_failure = QStringLiteral("%1 is not installed (scripts/setup installs it)")
                            .arg(QLatin1String(tool));
            return;
        }
    if (m_outputs.isEmpty()) {
        m_failure = QStringLiteral("a compositor needs at least one output");
        return;
    }
    m_server = std::make_unique<Xvfb>(screenFor(m_outputs));
    if (!m_server->running()) {
        // m_server is kept although it does not run: machineLacksDisplay() tells this failure from
        // the others by a server that exists but is not running.
        m_failure = m_server->failure();
        return;
    }
    // libwayland refuses a runtime folder others may enter.
    m_runtime = m_folder.filePath(QStringLiteral("runtime"));
    if (!m_folder.isValid() || !QDir().mkdir(m_runtime) ||
        !QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_failure = QStringLiteral("no runtime folder for the compositor");
        return;
    }
    const QString configuration = m_folder.filePath(QStringLiteral("weston.ini"));
    if (!writeConfiguration(configuration)) {
        m_failure = QStringLiteral("the compositor's configuration could not be written");
        return;
    }
    // The display is a colon and a number, so mid(1) leaves the number: ":99" gives
    // "vx-wayland-99".
    m_socketName = QStringLiteral("vx-wayland-%1").arg(m_server->display().mid(1));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_server->display());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    // Inherited from a Wayland session, these two would lead weston, or the clients it starts, to
    // the user's own compositor instead of this one.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_SOCKET"));
    // The shell's own clients need no session bus; none of the user's.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/dev/null/no-session-bus"));
    m_compositor.setProcessEnvironment(environment);
    // Output goes to a file rather than a pipe: nothing here reads a pipe while weston runs, and
    // log() can read the file at any moment, also after weston has ended.
    m_compositor.setProcessChannelMode(QProcess::MergedChannels);
    m_compositor.setStandardOutputFile(m_folder.filePath(QStringLiteral("weston.out")));
    // The output count must equal the number of output sections in the configuration, and
    // waitUntilReady() waits for exactly that many. The idle time of 0 keeps weston from blanking
    // its outputs during a long test.
    m_compositor.start(QStringLiteral("weston"),
                       {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                        QStringLiteral("--socket=") + m_socketName,
                        QStringLiteral("--output-count=%1").arg(m_outputs.size()),
                        QStringLiteral("--config=") + configuration,
                        QStringLiteral("--log=") + m_folder.filePath(QStringLiteral("weston.log")),
                        QStringLiteral("--idle-time=0")});
    if (!m_compositor.waitForStarted(10000)) {
        m_failure = QStringLiteral("weston did not start");
        return;
    }
    if (!waitUntilReady()) {
        // waitUntilReady() writes its own reason when it finds the compositor ended; only an
        // expired deadline leaves m_failure empty, and that text must not replace the other.
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("weston did not offer its outputs:\n") + log();
        return;
    }
    if (!placeOutputWindows())
        m_failure = QStringLiteral("the outputs' windows could not be placed");
}

// Blocks for up to 30 s. True needs a normal exit with code 0, so a tool that cannot start,
// crashes or times out gives false. The output is filled in either case, and callers look at it
// only after true.
bool Weston::xdotool(const QStringList& arguments, QByteArray* output) const {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_server->display());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool done = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit &&
                      tool.exitCode() == 0;
    if (output)
        *output = tool.readAllStandardOutput();
    return done;
}

// With widths 1280 and 800, index 0 gives x 0, index 1 gives 1280, and index 2 or more gives 2080,
// since the loop stops at the last output. A negative index gives 0.
QPoint Weston::outputOrigin(qsizetype index) const {
    int x = 0;
    for (qsizetype before = 0; before < index && before < m_outputs.size(); ++before)
        x += m_outputs[before].width();
    return QPoint(x, 0);
}

bool Weston::placeOutputWindows() {
    // Every output's window opens at the server's corner, on top of each
    // other: placed side by side, each shows all of its output.
    QByteArray found;
    if (!xdotool({QStringLiteral("search"), QStringLiteral("--class"),
                  QStringLiteral("^Weston Compositor$")},
                 &found))
        return false;
    // One empty entry per output from the start: an output whose window is not found keeps its
    // empty entry, and the second loop then fails the placement.
    m_outputWindows = QStringList(m_outputs.size(), QString());
    for (const QByteArray& line : found.split('\n')) {
        const QString window = QString::fromLatin1(line.trimmed());
        QByteArray title;
        // The search result ends with a newline, so the last piece of the split is empty. A window
        // whose name cannot be read is passed over too.
        if (window.isEmpty() || !xdotool({QStringLiteral("getwindowname"), window}, &title))
            continue;
        const QString name = QString::fromUtf8(title.trimmed());
        // "Weston Compositor - X2" leaves "2" after its last X and so index 1. A title with no
        // number there converts to 0, which becomes -1 and is rejected below.
        const qsizetype index = name.mid(name.lastIndexOf(u'X') + 1).toInt() - 1;
        if (name.startsWith(QStringLiteral("Weston Compositor - X")) && index >= 0 &&
            index < m_outputs.size())
            m_outputWindows[index] = window;
    }
    for (qsizetype index = 0; index < m_outputs.size(); ++index) {
        const QString& window = m_outputWindows[index];
        const QPoint origin = outputOrigin(index);
        // weston's X backend takes pointer motion only after the pointer
        // entered its window: showing the window again gives it that.
        if (window.isEmpty() ||
            !xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                      QString::number(origin.x()), QString::number(origin.y())}) ||
            !xdotool({QStringLiteral("windowunmap"), QStringLiteral("--sync"), window}) ||
            !xdotool({QStringLiteral("windowmap"), QStringLiteral("--sync"), window}))
            return false;
    }
    return true;
}

bool Weston::writeConfiguration(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // No panel, so that a window's room is the whole output; no on-screen
    // keyboard, which would take the key presses as an input method.
    QByteArray text = "[core]\nidle-time=0\n\n"
                      "[shell]\npanel-position=none\nbackground-color=0xff20242c\n"
                      "locking=false\n\n"
                      "[input-method]\npath=\n\n";
    // The names count from 1: the second output, 800x600, is written as name X2 and mode 800x600.
    // placeOutputWindows() reads that number back from the window's title.
    for (qsizetype index = 0; index < m_outputs.size(); ++index)
        text += QStringLiteral("[output]\nname=X%1\nmode=%2x%3\n\n")
                    .arg(index + 1)
                    .arg(m_outputs[index].width())
                    .arg(m_outputs[index].height())
                    .toUtf8();
    return file.write(text) == text.size();
}

// Asks again every 50 ms for 30 s. Each round starts a new wayland-info, because one run lists
// only what the compositor offers at that moment.
bool Weston::waitUntilReady() {
    // Ready once a client is shown every output and the shell's window
    // interface: the socket alone is there before the shell is loaded.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (m_compositor.state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("weston ended at its start:\n") + log();
            return false;
        }
        if (QFile::exists(socket())) {
            QProcess info;
            info.setProcessEnvironment(environment);
            info.start(QStringLiteral("wayland-info"), {});
            if (info.waitForFinished(10000) && info.exitCode() == 0) {
                const QByteArray globals = info.readAllStandardOutput();
                // The quotes are part of the searched text, so that only whole interface names
                // count.
                if (globals.count("'wl_output'") == m_outputs.size() &&
                    globals.contains("'xdg_wm_base'"))
                    return true;
            } else if (info.state() != QProcess::NotRunning) {
                // A wayland-info that hangs is ended before the next round. One that finished with
                // an error needs nothing; the loop simply tries again.
                info.kill();
                info.waitForFinished();
            }
        }
        QThread::msleep(50);
    }
    return false;
}

QString Weston::socket() const {
    return m_runtime + u'/' + m_socketName;
}

QString Weston::log() const {
    // A file that does not exist yet adds nothing, so this can be called at any stage of a failed
    // start.
    QString text;
    for (const char* name : {"weston.log", "weston.out"}) {
        QFile file(m_folder.filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QList<std::pair<QString, QString>> Weston::clientEnvironment() const {
    return {{QStringLiteral("WAYLAND_DISPLAY"), socket()},
            {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland")},
            {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=/dev/null/no-session-bus")}};
}

QStringList Weston::hiddenFromClients() {
    return {QStringLiteral("DISPLAY"), QStringLiteral("XAUTHORITY")};
}

Weston::~Weston() {
    // weston ends the shell's clients it started as it ends.
    if (m_compositor.state() != QProcess::NotRunning) {
        // The members are destroyed after this body, so weston gets its chance to end in order
        // while its X server and its folder still exist. It is killed only if it has not ended
        // after 10 s.
        m_compositor.terminate();
        if (!m_compositor.waitForFinished(10000)) {
            m_compositor.kill();
            m_compositor.waitForFinished(5000);
        }
    }
}

} // namespace vx::test
