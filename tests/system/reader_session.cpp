/*
 * Runs the program on a private display, X11 under Xvfb with openbox or Wayland under Weston, and
 * reads it through the accessibility bus as a screen reader would. Both constructors end in
 * start(), which brings up display, bus and program in that order and leaves the first problem in
 * m_failure. Reading goes through runClient, which starts a Python client per request and turns
 * its JSON into nodes; input goes through xdotool. ReaderEvents instead keeps one client listening
 * and gathers its events in m_heard.
 */
#include "reader_session.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>

namespace vx::test {
namespace {

QString clientScript() {
    return qEnvironmentVariable("VX_SOURCE_DIR") + QStringLiteral("/tests/system/atspi_client.py");
}

// Builds a node from one JSON object of the client. A missing key reads as 0, an empty string or
// an empty list, so an incomplete object gives a partly blank node and no error.
AccessibleNode nodeFrom(const QJsonObject& object) {
    AccessibleNode node;
    node.depth = object.value("depth").toInt();
    node.role = object.value("role").toString();
    node.name = object.value("name").toString();
    node.text = object.value("text").toString();
    for (const auto& state : object.value("states").toArray())
        node.states << state.toString();
    for (const auto& action : object.value("actions").toArray())
        node.actions << action.toString();
    node.description = object.value("description").toString();
    for (const auto& number : object.value("value").toArray())
        node.value << number.toDouble();
    const QJsonObject table = object.value("table").toObject();
    // Without a table in the object the four table fields keep the defaults of AccessibleNode.
    if (!table.isEmpty()) {
        node.tableRows = table.value("rows").toInt();
        node.tableColumns = table.value("columns").toInt();
        for (const auto& header : table.value("headers").toArray())
            node.columnHeaders << header.toString();
        for (const auto& cell : table.value("firstRow").toArray())
            node.firstRowCells << cell.toString();
    }
    const QJsonArray box = object.value("extents").toArray();
    // The four numbers are x, y, width and height: 10, 20, 300, 200 is a box of 300 by 200 at 10,
    // 20. Any other count leaves the extents at their default, which keeps the indexing within the
    // array.
    if (box.size() == 4)
        node.extents = QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt());
    return node;
}

} // namespace

// Writes one line per node, indented by two blanks per level, for failure messages. A button
// "Save" at depth 2 with the action "press" becomes four blanks and then: button "Save" [press].
QString describe(const AccessibleTree& tree) {
    QString text;
    for (const AccessibleNode& node : tree)
        text += QString(qsizetype{node.depth} * 2, u' ') + node.role + QStringLiteral(" \"") +
                node.name + QStringLiteral("\" [") + node.actions.join(u',') +
                QStringLiteral("]\n");
    return text;
}

// Accepts the name alone or followed by a comma and more text: "Save" fits "Save" and "Save,
// disabled" but not "Save as".
bool named(const AccessibleNode& node, const QString& name) {
    return node.name == name || node.name.startsWith(name + QStringLiteral(", "));
}

// Returns the first match in the order of the tree, or nullptr. An empty role fits any role, while
// the name must be equal, unlike in named(). The pointer leads into the given tree, so the tree
// must outlive it and must not be a temporary.
const AccessibleNode* findNode(const AccessibleTree& tree, const QString& role,
                               const QString& name) {
    for (const AccessibleNode& node : tree)
        if ((role.isEmpty() || node.role == role) && node.name == name)
            return &node;
    return nullptr;
}

QProcessEnvironment windowEnvironment(const Xvfb& server) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : server.clientEnvironment())
        environment.insert(name, value);
    // Removed after the server's entries are inserted, so neither the caller's environment nor the
    // server can choose the Qt Quick renderer here.
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    return environment;
}

// Sends the message a window manager sends when its close button is used, so the program can shut
// down in its normal way instead of losing its connection.
void requestClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 tells Xlib that the data is an array of long values, which is how l[0] and l[1]
    // are filled.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events that client has selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Xlib buffers requests. Without the flush the message could stay in this process while the
    // caller already waits for the program to end.
    XFlush(display);
}

std::string desktopName(Desktop desktop) {
    return desktop == Desktop::Wayland ? "Wayland" : "X11";
}

ReaderSession::ReaderSession(QSize screen, const QProcessEnvironment& extra, Desktop desktop,
                             BeforeProgram beforeProgram)
    : m_beforeProgram(std::move(beforeProgram)) {
    // Exactly one of m_weston and m_server is created, and the other stays null. The rest of the
    // class tells the two desktops apart by testing m_weston.
    if (desktop == Desktop::Wayland)
        m_weston = std::make_unique<Weston>(QList<QSize>{screen});
    else
        m_server = std::make_unique<Xvfb>(screen);
    start(extra);
}

// Takes several outputs and the index of the one on which the window is to open, so it always uses
// Weston. No m_beforeProgram is set, and start() skips that step.
ReaderSession::ReaderSession(const QList<QSize>& outputs, qsizetype openOn,
                             const QProcessEnvironment& extra)
    : m_weston(std::make_unique<Weston>(outputs)), m_openOn(openOn) {
    start(extra);
}

// Under X11 a server that does not run counts as a lack of the machine, while Weston itself
// distinguishes that from other failures.
bool ReaderSession::machineLacksDisplay() const {
    return m_weston ? m_weston->machineLacksDisplay() : !m_server->running();
}

// Each step returns at its first problem with m_failure set. Members of later steps then stay null
// or unstarted, which is why methods also used for cleaning up test m_display and m_window before
// using them.
void ReaderSession::start(const QProcessEnvironment& extra) {
    if (m_weston && !m_weston->running()) {
        m_failure = m_weston->failure();
        return;
    }
    if (m_server && !m_server->running()) {
        m_failure = m_server->failure();
        return;
    }
    // A missing package fails rather than skips: scripts/setup installs them.
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {"-c", "import gi; gi.require_version('Atspi', '2.0')"}) != 0) {
        m_failure = QStringLiteral(
            "python3-gi or gir1.2-atspi-2.0 is not installed (scripts/setup installs them)");
        return;
    }
    // Both tools are required on either desktop, although openbox is started only under X11;
    // xdotool gives the input on both.
    for (const char* tool : {"openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_failure = QStringLiteral("%1 is not installed (scripts/setup installs it)")
                            .arg(QLatin1String(tool));
            return;
        }
    // The bus has to run before the program starts, because its variables become part of the
    // program's environment below.
    m_bus = std::make_unique<AccessibilityBus>(xServer().display());
    if (!m_bus->running()) {
        m_failure = m_bus->failure();
        return;
    }
    if (m_weston) {
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : m_weston->clientEnvironment())
            m_environment.insert(name, value);
        // These removals come after the compositor's own entries, so a name on this list is gone
        // even if the system or the line above has set it.
        for (const QString& name : Weston::hiddenFromClients())
            m_environment.remove(name);
        m_environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    } else {
        m_environment = windowEnvironment(*m_server);
    }
    for (const auto& [name, value] : m_bus->clientEnvironment())
        m_environment.insert(name, value);
    // Nothing but the running accessibility bus turns Qt's side on, as on a desktop.
    m_environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    m_environment.remove(QStringLiteral("QT_ACCESSIBILITY"));
    // The caller's entries come last and win over all the others. A test can even set one of the
    // two accessibility variables just removed.
    for (const QString& name : extra.keys())
        m_environment.insert(name, extra.value(name));
    // xdotool is an X client and needs the X server's display even when the program runs on
    // Wayland. It therefore gets a copy of the environment, and the program's own stays without
    // this addition.
    m_toolEnvironment = m_environment;
    m_toolEnvironment.insert(QStringLiteral("DISPLAY"), xServer().display());

    if (m_weston) {
        // The compositor opens a window on the output the pointer is on; the
        // first motion only lets the pointer in.
        const QPoint centre = m_weston->outputOrigin(m_openOn) +
                              QPoint(m_weston->outputs().value(m_openOn).width() / 2,
                                     m_weston->outputs().value(m_openOn).height() / 2);
        // Two motions to different points: for an output of 800 by 600 at 0, 0 they go to 400, 300
        // and then to 401, 301. Repeating the same point would not move the pointer.
        for (const int step : {0, 1})
            if (!xdotool({QStringLiteral("mousemove"), QString::number(centre.x() + step),
                          QString::number(centre.y() + step)})) {
                m_failure = QStringLiteral("the pointer could not be moved onto the output");
                return;
            }
    } else {
        // A window manager gives the window the keyboard focus, as on a desktop.
        m_windowManager.setProcessEnvironment(m_environment);
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        // This waits for the process to exist, not for it to manage windows yet; the wait for the
        // program's window comes later.
        if (!m_windowManager.waitForStarted(10000)) {
            m_failure = QStringLiteral("openbox did not start");
            return;
        }
    }

    // The caller's hook runs when display, bus and input are ready but the program is not yet
    // started. It gets the final environment, and a text it returns becomes the failure and ends
    // the start.
    if (m_beforeProgram) {
        m_failure = m_beforeProgram(m_environment);
        if (!m_failure.isEmpty())
            return;
    }

    m_program.setProcessEnvironment(m_environment);
    m_program.start(QStringLiteral(VX_PROGRAM), {});
    if (!m_program.waitForStarted(10000)) {
        m_failure = QStringLiteral("the program did not start");
        return;
    }
    // Opened on both desktops. On Wayland it serves to take pictures of the compositor's output
    // windows, which drawnOnOutput needs.
    m_display = std::make_unique<XDisplay>(xServer().display());
    // On Wayland the program's window is no X window, so there is nothing to look for here and
    // m_window is left unset; the accessible tree below shows the window instead.
    if (!m_weston) {
        const std::optional<Window> window =
            m_display->handle ? m_display->waitForWindowTitled(QStringLiteral("Vexalon"), m_program)
                              : std::nullopt;
        if (!window) {
            m_failure = QStringLiteral("no window titled Vexalon appeared");
            return;
        }
        m_window = *window;
    }
    // Waits until the second node is a frame with a place on the screen and at least one further
    // node exists, so a window without content does not count as shown.
    const AccessibleTree shown = waitForTree([](const AccessibleTree& nodes) {
        return nodes.size() > 2 && nodes[1].role == QStringLiteral("frame") &&
               !nodes[1].extents.isEmpty();
    });
    if (shown.size() <= 2)
        m_failure = QStringLiteral("the program exposes no window:\n") + describe(shown);
}

// Ends the program first and the window manager after it, so the window is still managed while it
// closes. Each is asked politely, given a time limit and then killed.
ReaderSession::~ReaderSession() {
    if (m_program.state() != QProcess::NotRunning) {
        // The result of the click is not looked at. If it failed, the wait below runs its full 15
        // seconds and the program is killed.
        if (m_weston)
            clickCloseButton();
        else if (m_display && m_window)
            requestClose(m_display->handle, m_window);
        if (!m_program.waitForFinished(15000)) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(5000)) {
            m_windowManager.kill();
            m_windowManager.waitForFinished(5000);
        }
    }
}

// Gives an empty rectangle when there is no window. On Wayland the position comes from the
// accessible tree, which costs one run of the client per call.
QRect ReaderSession::frame() const {
    if (m_weston) {
        const AccessibleTree nodes = tree();
        return nodes.size() > 1 && nodes[1].role == QStringLiteral("frame") ? nodes[1].extents
                                                                            : QRect();
    }
    return m_display && m_window ? m_display->frameOf(m_window) : QRect();
}

// Finds the part of an output that the window covers, from a picture of that output. The result is
// relative to the output's corner, and it is null under X11, without a picture or when nothing is
// drawn.
QRect ReaderSession::drawnOnOutput(qsizetype output) const {
    if (!m_weston || !m_display)
        return {};
    const QImage shot =
        m_display->capture(static_cast<Window>(m_weston->outputWindow(output).toULongLong()));
    if (shot.isNull())
        return {};
    // The output shows the shell's plain background around the window; a
    // line of the window's is one with more than a pointer's worth of other
    // pixels.
    const QRgb background = qRgb(0x20, 0x24, 0x2c);
    QList<int> columns(shot.width(), 0), rows(shot.height(), 0);
    // Counts, for each column and each row, the pixels that differ from the background. The mask
    // drops the alpha byte, so only red, green and blue are compared.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xffffff) != (background & 0xffffff)) {
                ++columns[x];
                ++rows[y];
            }
    // Moves inwards from both ends past lines with at most 48 differing pixels: counts of 0, 10,
    // 300, 300, 12, 0 give first 2 and last 3. If no line has more, first ends one beyond last,
    // which the caller takes as nothing drawn. Gaps inside the window do not matter.
    const auto span = [](const QList<int>& counts) {
        constexpr int kMoreThanAPointer = 48;
        qsizetype first = 0, last = counts.size() - 1;
        while (first < counts.size() && counts[first] <= kMoreThanAPointer)
            ++first;
        while (last >= first && counts[last] <= kMoreThanAPointer)
            --last;
        return std::pair{first, last};
    };
    const auto [left, right] = span(columns);
    const auto [top, bottom] = span(rows);
    if (right < left || bottom < top)
        return {};
    // Both corners belong to the rectangle: left 2 and right 3 make a width of 2.
    return QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
}

bool ReaderSession::clickCloseButton() const {
    // Testing m_weston in the loop's condition means that under X11 no round is run and the result
    // is false.
    for (qsizetype output = 0; m_weston && output < m_weston->outputs().size(); ++output) {
        const QRect drawn = drawnOnOutput(output);
        if (drawn.isNull())
            continue;
        // Qt's own decoration puts its close button at the title bar's right end.
        const QPoint button = m_weston->outputOrigin(output) + drawn.topRight() + QPoint(-16, 14);
        // With the output at 0, 0 and the window's top right corner at 899, 50, the pointer goes
        // to 882, 64, then to 883, 64, and clicks there. The step from the neighbouring pixel
        // gives the decoration a motion over the button first. A failing command stops the chain.
        return xdotool({QStringLiteral("mousemove"), QString::number(button.x() - 1),
                        QString::number(button.y())}) &&
               xdotool({QStringLiteral("mousemove"), QString::number(button.x()),
                        QString::number(button.y())}) &&
               xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }
    return false;
}

// Runs the Python client once and blocks until it ends, at most 60 seconds. The caller owns the
// process and reads its output and exit code afterwards. One that had to be killed has no normal
// exit status, which press() and setFocus() check.
QProcess& ReaderSession::runClient(QProcess& client, const QStringList& arguments) const {
    client.setProcessEnvironment(m_environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral("/usr/bin/python3"), QStringList{clientScript()} + arguments);
    if (!client.waitForFinished(60000)) {
        client.kill();
        client.waitForFinished();
    }
    return client;
}

// The client writes one JSON object per line, and the order of lines with their depth is the tree.
// Lines that are not an object, like the empty rest after the last newline, are skipped. The exit
// code is not looked at, so a failed client shows as an empty or shorter tree.
AccessibleTree ReaderSession::tree() const {
    QProcess client;
    runClient(client, {QStringLiteral("tree"), QString::number(m_program.processId())});
    AccessibleTree tree;
    for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.isEmpty())
            tree << nodeFrom(object);
    }
    return tree;
}

// Reads the same line format as tree(), but from the client's "windows" request.
AccessibleTree ReaderSession::windows() const {
    QProcess client;
    runClient(client, {QStringLiteral("windows"), QString::number(m_program.processId())});
    AccessibleTree found;
    for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.isEmpty())
            found << nodeFrom(object);
    }
    return found;
}

// Returns the last tree read, whether or not the condition held, so callers have to look at it
// again. It is empty if the program was not running. The 90 seconds are checked between reads, so
// a slow read can run past them.
AccessibleTree ReaderSession::waitForTree(const TreeCondition& condition) const {
    // The first read of a sanitized program on a busy machine is slow.
    AccessibleTree tree;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 90000 && m_program.state() == QProcess::Running) {
        // The local variable hides the method of the same name, hence the explicit this.
        tree = this->tree();
        if (condition(tree))
            break;
        QThread::msleep(200);
    }
    return tree;
}

bool ReaderSession::press(const QString& name) const {
    QProcess client;
    runClient(client, {QStringLiteral("press"), QString::number(m_program.processId()), name});
    // The client tells success by its exit code, which has meaning only after a normal exit; both
    // are tested so that a killed client counts as a failure.
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

bool ReaderSession::setFocus(const QString& name, const QString& role) const {
    QStringList arguments{QStringLiteral("set-focus"), QString::number(m_program.processId()),
                          name};
    // The role is left out when empty instead of being passed as an empty argument, so the client
    // can tell that none was asked for.
    if (!role.isEmpty())
        arguments << role;
    QProcess client;
    runClient(client, arguments);
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

std::optional<AccessibleNode> ReaderSession::focused() const {
    QProcess client;
    runClient(client, {QStringLiteral("focus"), QString::number(m_program.processId())});
    const QJsonObject object =
        QJsonDocument::fromJson(client.readAllStandardOutput().trimmed()).object();
    // Covers a client that reports failure as well as output that is no JSON object; either way no
    // focused node is known.
    if (client.exitCode() != 0 || object.isEmpty())
        return std::nullopt;
    return nodeFrom(object);
}

// Like waitForTree, this gives the last focus read even if the time ran out before the condition
// held, and it may hold no value. moveFocus therefore tests the result again.
std::optional<AccessibleNode>
ReaderSession::waitForFocus(const std::function<bool(const AccessibleNode&)>& condition) const {
    std::optional<AccessibleNode> node;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && m_program.state() == QProcess::Running) {
        node = focused();
        if (node && condition(*node))
            break;
        QThread::msleep(100);
    }
    return node;
}

bool ReaderSession::key(const QString& keys) const {
    return xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys});
}

// Selecting all first lets the typed text replace what the field holds. The field must already
// have the keyboard focus.
bool ReaderSession::retype(const QString& text) const {
    return key(QStringLiteral("ctrl+a")) && type(text);
}

// Presses the key up to the given number of times until the focused node fits. With steps at 2 the
// node is checked before the first press, before the second and once more at the end, so a node
// reached by the last press still counts.
std::optional<AccessibleNode>
ReaderSession::moveFocus(const std::function<bool(const AccessibleNode&)>& until,
                         const QString& key, int steps) const {
    std::optional<AccessibleNode> now = focused();
    for (int step = 0; step < steps; ++step) {
        if (now && until(*now))
            return now;
        if (!this->key(key))
            return std::nullopt;
        const std::optional<AccessibleNode> before = now;
        // The key press returns before the program has moved its focus, so this waits for a node
        // that differs from the one before. The extents tell apart two controls of the same name
        // and role. If the focus cannot move, the full 30 seconds pass before the next press.
        now = waitForFocus([&](const AccessibleNode& node) {
            return !before || node.name != before->name || node.role != before->role ||
                   node.extents != before->extents;
        });
    }
    return now && until(*now) ? now : std::nullopt;
}

bool ReaderSession::waitForKeyboardElsewhere() const {
    QElapsedTimer clock;
    clock.start();
    if (m_weston) {
        // No client sees another's focus on Wayland: the program's own
        // windows say which of them is active.
        while (clock.elapsed() < 30000 && m_program.state() == QProcess::Running) {
            const AccessibleTree nodes = tree();
            // Starts behind the first two nodes, the second of which is the main window. A later
            // node at depth 1 is thus another window of the program, and being active means that
            // it has the keyboard.
            for (qsizetype at = 2; at < nodes.size(); ++at)
                if (nodes[at].depth == 1 && nodes[at].has("active"))
                    return true;
            QThread::msleep(200);
        }
        return false;
    }
    while (clock.elapsed() < 30000) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display->handle, &focus, &revert);
        // None and PointerRoot are special values and not windows: they mean that nothing has the
        // focus or that it follows the pointer. Neither shows that another window took the
        // keyboard.
        if (focus != None && focus != PointerRoot && focus != m_window)
            return true;
        QThread::msleep(100);
    }
    return false;
}

bool ReaderSession::type(const QString& text) const {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

bool ReaderSession::xdotool(const QStringList& arguments) const {
    QProcess xdotool;
    xdotool.setProcessEnvironment(m_toolEnvironment);
    xdotool.setProcessChannelMode(QProcess::ForwardedChannels);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // waitForFinished is also false if xdotool did not start. On a timeout the QProcess destructor
    // kills what still runs.
    return xdotool.waitForFinished(30000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

bool ReaderSession::onWindow(const QString& title, const QStringList& command) const {
    // xdotool matches titles as POSIX extended expressions.
    QString pattern;
    // Puts a backslash before each special character, so that "Copy (1)" becomes "Copy \(1\)" and
    // its brackets are taken literally. The anchors added below then demand the whole title and
    // not just a part of it.
    for (const QChar c : title) {
        if (QStringLiteral(".[]()*+?{}|^$\\").contains(c))
            pattern += u'\\';
        pattern += c;
    }
    const QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--pid"),  QString::number(m_program.processId()),
                             QStringLiteral("--name"), u'^' + pattern + u'$'};
    QDeadlineTimer deadline(30000);
    // The window may not be there yet, so search and command are tried again until they succeed or
    // 30 seconds are over, with at least one try. A command that fails after the window was found
    // is repeated as well.
    do {
        QProcess xdotool;
        xdotool.setProcessEnvironment(m_toolEnvironment);
        // Both go into one xdotool call, because the command then acts on the windows that the
        // search before it has found.
        xdotool.start(QStringLiteral("xdotool"), search + command);
        if (xdotool.waitForFinished(30000) && xdotool.exitStatus() == QProcess::NormalExit &&
            xdotool.exitCode() == 0)
            return true;
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return false;
}

// Closes the program as a user would and reports whether it ended normally with code 0. Unlike the
// destructor it does not kill a program that stays; once this succeeds, the destructor finds
// nothing left to close.
bool ReaderSession::close() {
    if (m_weston) {
        if (!clickCloseButton())
            return false;
    } else {
        if (!m_display || !m_window)
            return false;
        requestClose(m_display->handle, m_window);
    }
    // A sanitized program on a busy machine may need a while to end.
    return m_program.waitForFinished(60000) && m_program.exitStatus() == QProcess::NormalExit &&
           m_program.exitCode() == 0;
}

// Starts the listening client and waits for its first line. Create this object before the action
// whose events are wanted, since nothing is recorded before the client listens.
ReaderEvents::ReaderEvents(const ReaderSession& session) {
    m_client.setProcessEnvironment(session.environment());
    m_client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_client.start(QStringLiteral("/usr/bin/python3"),
                   {clientScript(), QStringLiteral("listen"),
                    QString::number(const_cast<ReaderSession&>(session).program().processId())});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && m_client.state() != QProcess::NotRunning) {
        // canReadLine() comes first because the line may already be buffered, and
        // waitForReadyRead() would then wait for further data that need not come.
        if (m_client.canReadLine() || m_client.waitForReadyRead(1000)) {
            // The first line decides: anything but "ready" leaves m_listening false. Later lines
            // stay in the process's buffer for readLines().
            m_listening = m_client.readLine().trimmed() == "ready";
            return;
        }
    }
}

// The client listens until it is stopped, so it is killed outright; the wait lets it end before
// the QProcess is destroyed.
ReaderEvents::~ReaderEvents() {
    m_client.kill();
    m_client.waitForFinished(5000);
}

// Moves the lines that have fully arrived into m_heard. A line still being written stays in the
// buffer until its end comes, so it is not parsed half read. Lines without a JSON object are
// dropped.
void ReaderEvents::readLines() {
    while (m_client.canReadLine()) {
        const QJsonObject object = QJsonDocument::fromJson(m_client.readLine()).object();
        if (!object.isEmpty())
            m_heard << object;
    }
}

// Looks for a fitting event at index "from" or later and returns the first one. A caller that
// notes the number of events heard before its action can pass it here to ignore the earlier ones.
std::optional<QJsonObject>
ReaderEvents::waitFor(const std::function<bool(const QJsonObject&)>& condition, qsizetype from) {
    qsizetype looked = from;
    QElapsedTimer clock;
    clock.start();
    // Reads once before any waiting, so events that have already arrived are found at once, even
    // if the client has ended. A wait without new data goes on only while the client runs and 30
    // seconds are not over.
    do {
        readLines();
        // The position is kept between rounds, so each event is given to the condition once.
        for (; looked < m_heard.size(); ++looked)
            if (condition(m_heard[looked]))
                return m_heard[looked];
    } while (clock.elapsed() < 30000 &&
             (m_client.waitForReadyRead(500) || m_client.state() == QProcess::Running));
    return std::nullopt;
}

QString ReaderEvents::describeHeard() const {
    QString text;
    for (const QJsonObject& event : m_heard)
        text += QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)) + u'\n';
    return text;
}

} // namespace vx::test
