#include "host/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace vx::host {
namespace {

// Options the Qt application object and its X11 window system plugin take
// themselves; they are not unknown here, and --help-all lists them.
struct QtOption {
    const char* name;
    const char* valueName; // nullptr: the option takes no value
    const char* description;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "name", "Window system plugin to use (xcb, wayland, offscreen, ...)."},
    {"platformpluginpath", "path", "Folder to look for window system plugins in."},
    {"platformtheme", "name", "Platform theme plugin to use."},
    {"plugin", "name", "Extra plugin to load (input devices and the like)."},
    {"qwindowgeometry", "geometry", "Geometry of the first window (WIDTHxHEIGHT+X+Y)."},
    {"qwindowicon", "file", "Icon of the windows."},
    {"qwindowtitle", "title", "Title of the first window."},
    {"reverse", nullptr, "Lays the window out right to left."},
    {"session", "id", "Session to restore."},
    {"style", "name", "Widget style to use."},
    {"stylesheet", "file", "Widget style sheet to use."},
    {"widgetcount", nullptr, "Prints the number of widgets left at the end."},
    {"display", "name", "X11: the X server to connect to."},
    {"geometry", "geometry", "X11: geometry of the first window (WIDTHxHEIGHT+X+Y)."},
    {"name", "name", "X11: the application's resource name."},
    {"title", "title", "X11: title of the first window."},
    {"visual", "name", "X11: visual to use (TrueColor)."},
    {"ncols", "count", "X11: number of colors to allocate on an 8-bit display."},
    {"cmap", nullptr, "X11: installs a private color map on an 8-bit display."},
    {"nograb", nullptr, "X11: never grabs the mouse or the keyboard."},
    {"dograb", nullptr, "X11: grabs even under a debugger."},
    {"sync", nullptr, "X11: talks to the X server synchronously (for debugging)."},
};

// The options this program answers, and Qt's, shown in the help only when asked.
void addOptions(QCommandLineParser& parser, bool showQtOptions) {
    // Qt's options are single-dash words (-platform xcb), so read -abc as one option.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Sweep a subnet, ping a host and read the local network configuration."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const QtOption& qt : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name),
                                  QString::fromLatin1(qt.description));
        if (qt.valueName)
            option.setValueName(QString::fromLatin1(qt.valueName));
        if (!showQtOptions)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The arguments as the application object will see them: it takes the QML
// debugger's option (-qmljsdebugger=... or -qmljsdebugger VALUE, one or two
// dashes) out of the list before anyone reads it.
QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        const QByteArray word = argument.startsWith("--") ? argument.mid(1) : argument;
        if (i > 0 && word.startsWith("-qmljsdebugger="))
            continue;
        if (i > 0 && word == "-qmljsdebugger" && i < argc - 1) {
            ++i;
            continue;
        }
        arguments << QString::fromLocal8Bit(argument);
    }
    return arguments;
}

int refuse(const QString& program, const QString& problem) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(problem),
                 qPrintable(program));
    return 2;
}

} // namespace

std::optional<int> handleCommandLine(int argc, char** argv) {
    // Read without an application object: the window's QApplication must be
    // the first of the process, since destroying an earlier one empties the
    // accessibility factories Qt Quick installs, and the window then shows
    // nothing to assistive technology.
    const QStringList arguments = argumentsOf(argc, argv);
    QCommandLineParser parser;
    addOptions(parser, false);
    if (!parser.parse(arguments))
        return refuse(arguments.value(0), parser.errorText());
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return refuse(arguments.value(0),
                      QStringLiteral("Unexpected argument '%1'.").arg(extra.constFirst()));
    const bool helpAll = parser.isSet(QStringLiteral("help-all"));
    if (helpAll || parser.isSet(QStringLiteral("help"))) {
        // The help names the program as it was started, which Qt takes from
        // the application object: here the only one of a run that ends now.
        const QCoreApplication core(argc, argv);
        QCommandLineParser all;
        addOptions(all, true);
        std::fputs(qPrintable(helpAll ? all.helpText() : parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return std::nullopt;
}

} // namespace vx::host
