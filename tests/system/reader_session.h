#pragma once

#include "accessibility_bus.h"
#include "weston.h"
#include "xvfb.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Last: the X11 headers define macros that Qt's headers trip over.
#include "x_display.h"

namespace vx::test {

// One node of a program's accessible tree, as a screen reader reads it.
struct AccessibleNode {
    int depth = 0; // 0: the application
    QString role, name, text;
    QStringList states, actions;
    QRect extents; // on the screen; null when the node has no place
    QString description;
    QList<double> value; // current, minimum, maximum; empty when it has none
    // Read through the table, for a table: its rows and columns (-1 for
    // what is no table), its column headers and its first row's cells.
    int tableRows = -1, tableColumns = -1;
    QStringList columnHeaders, firstRowCells;
    bool has(const char* state) const { return states.contains(QLatin1String(state)); }
};
using AccessibleTree = QList<AccessibleNode>;
using TreeCondition = std::function<bool(const AccessibleTree&)>;

// One line a node a level, for failure messages.
QString describe(const AccessibleTree& tree);
// The node is the control named so: a panel header by its title, which its
// state follows in its name.
bool named(const AccessibleNode& node, const QString& name);
// The first node with this name and role (any role when it is empty).
const AccessibleNode* findNode(const AccessibleTree& tree, const QString& role,
                               const QString& name);

// The program's environment for a window on this server, drawn by its real
// renderer rather than the tests' software one.
QProcessEnvironment windowEnvironment(const Xvfb& server);
// Asks the window to close as a window manager's close button does.
void requestClose(Display* display, Window window);

// The desktop the program's window is shown on.
enum class Desktop {
    X11,     // a private X server with a window manager
    Wayland, // a private weston, Qt's Wayland platform
};
std::string desktopName(Desktop desktop);

// The real program in a window on a private desktop, on a desktop session's
// accessibility bus: read from outside the process as a screen reader reads
// it, and driven by key presses as a keyboard-only user drives it.
// Everything it started ends with it. On Wayland a reader sees every window
// at (0,0): the extents it reads are the window's own.
class ReaderSession {
  public:
    // Runs in the session before the program starts, as a screen reader that
    // starts with the desktop does; returns a failure, or an empty text.
    using BeforeProgram = std::function<QString(const QProcessEnvironment&)>;
    explicit ReaderSession(QSize screen = QSize(1280, 720), const QProcessEnvironment& extra = {},
                           Desktop desktop = Desktop::X11, BeforeProgram beforeProgram = {});
    // On Wayland, a compositor with one output per size, left to right; the
    // window opens on the output the pointer is on, `openOn`.
    ReaderSession(const QList<QSize>& outputs, qsizetype openOn,
                  const QProcessEnvironment& extra = {});
    ~ReaderSession();
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    // Empty when the window is up and on the accessibility bus.
    const QString& failure() const { return m_failure; }
    // Skip, rather than fail, only for what the machine cannot give a test.
    bool machineLacksDisplay() const;
    Desktop desktop() const { return m_weston ? Desktop::Wayland : Desktop::X11; }
    // The compositor, on Wayland.
    const Weston* weston() const { return m_weston.get(); }

    QProcess& program() { return m_program; }
    const QProcessEnvironment& environment() const { return m_environment; }
    // The X server the window, or on Wayland the compositor, is shown on.
    XDisplay& display() { return *m_display; }
    // The program's X window; none on Wayland.
    Window window() const { return m_window; }
    // The window's place on the screen; on Wayland, its size at (0,0).
    QRect frame() const;
    // On Wayland: where the window is drawn on the output with this index,
    // decoration included, as its pixels show it (null when it is not there).
    QRect drawnOnOutput(qsizetype output) const;

    // The tree as read now; empty while the program is not on the bus.
    AccessibleTree tree() const;
    // Reads the tree until it meets the condition (90 s at most) and returns
    // the last one read.
    AccessibleTree waitForTree(const TreeCondition& condition) const;
    // The windows of every accessible application of the program, whatever
    // its toolkit: a GTK dialog (Qt's GTK theme) is in one of its own.
    AccessibleTree windows() const;
    // Runs the press action of the control with this name.
    bool press(const QString& name) const;
    // The node that holds the keyboard focus, as a reader asks for it.
    std::optional<AccessibleNode> focused() const;
    // Reads the focus until it meets the condition (30 s at most) and returns
    // the last one read.
    std::optional<AccessibleNode>
    waitForFocus(const std::function<bool(const AccessibleNode&)>& condition) const;
    // Presses the key, each time waiting for the focus to move, until the
    // focus meets the condition (a walk of at most `steps` stops); the node
    // that met it, or none.
    std::optional<AccessibleNode> moveFocus(const std::function<bool(const AccessibleNode&)>& until,
                                            const QString& key = QStringLiteral("Tab"),
                                            int steps = 40) const;
    // The keys go to another window of the program's than its main window,
    // such as the save dialog (30 s at most).
    bool waitForKeyboardElsewhere() const;
    // Gives the keyboard focus to the control with this name (and role, when
    // one is given), as a reader's focus command does.
    bool setFocus(const QString& name, const QString& role = {}) const;
    // Presses keys on the keyboard, in xdotool's notation ("Tab", "shift+Tab",
    // "Return", "ctrl+End"). The program takes them in its own time: wait for
    // what they should do.
    bool key(const QString& keys) const;
    // Types text on the keyboard into the focused control.
    bool type(const QString& text) const;
    // Replaces the focused field's text by typing, as a user does.
    bool retype(const QString& text) const;
    // Any other xdotool command, as a user's pointer or keyboard gives it
    // ("mousemove 400 300", "click 5" for a turn of the wheel down). On
    // Wayland its places are on the X server that shows the outputs.
    bool xdotool(const QStringList& arguments) const;
    // Runs an xdotool window command ("windowsize %@ 700 600", "windowactivate
    // --sync %1 key Escape") on the program's shown windows with this title,
    // again until one takes it (30 s at most): a window can be found a moment
    // before the window manager has mapped it, and the command then fails.
    // X11 only: on Wayland no client sees another's windows.
    bool onWindow(const QString& title, const QStringList& command) const;
    // Closes the window as the user does; true when the program then ended
    // with exit code 0.
    bool close();

  private:
    void start(const QProcessEnvironment& extra);
    QProcess& runClient(QProcess& client, const QStringList& arguments) const;
    const Xvfb& xServer() const { return m_weston ? m_weston->server() : *m_server; }
    // Clicks the close button the program draws on its window's decoration.
    bool clickCloseButton() const;

    std::unique_ptr<Xvfb> m_server;
    std::unique_ptr<Weston> m_weston;
    qsizetype m_openOn = 0;
    BeforeProgram m_beforeProgram;
    // What xdotool needs: on Wayland the X server the compositor draws on,
    // which the program itself never sees.
    QProcessEnvironment m_toolEnvironment;
    std::unique_ptr<AccessibilityBus> m_bus;
    QProcess m_windowManager;
    QProcessEnvironment m_environment;
    QProcess m_program;
    std::unique_ptr<XDisplay> m_display;
    Window m_window = 0;
    QString m_failure;
};

// What a screen reader hears from the program, from the moment it is made:
// focus moves, alerts showing, name and text changes, announcements.
class ReaderEvents {
  public:
    explicit ReaderEvents(const ReaderSession& session);
    ~ReaderEvents();
    ReaderEvents(const ReaderEvents&) = delete;
    ReaderEvents& operator=(const ReaderEvents&) = delete;

    bool listening() const { return m_listening; }
    // Waits (30 s at most) for an event that meets the condition, and returns
    // it; every event heard so far stays in heard(). Looks only at the events
    // from index `from` of heard() on.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& condition,
                                       qsizetype from = 0);
    const QList<QJsonObject>& heard() const { return m_heard; }
    QString describeHeard() const;

  private:
    void readLines();

    QProcess m_client;
    QList<QJsonObject> m_heard;
    bool m_listening = false;
};

} // namespace vx::test
