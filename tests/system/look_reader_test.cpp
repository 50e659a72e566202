// Contrast as a user sees it (WCAG 2.1 AA) and the More-from links as a
// keyboard and a screen reader reach them: screenshots of the real window,
// each control found by its place on the screen as read over AT-SPI.
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

// Last: the X11 headers define macros that Qt's and gtest's headers trip over.
#include "reader_session.h"

namespace {

using vx::test::AccessibleNode;
using vx::test::AccessibleTree;
using vx::test::named;
using vx::test::ReaderSession;

constexpr double kText = 4.5;    // normal text
constexpr double kNonText = 3.0; // focus indicators, control outlines

// Large enough that the window keeps its full size, so every control measured
// lies inside it without scrolling.
const QSize kScreen(1600, 1200);

double linear(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb color) {
    return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color)) +
           0.0722 * linear(qBlue(color));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString hex(QRgb color) {
    return QColor(color).name(QColor::HexRgb).toUpper();
}

// The ratios of one program run, printed as one table for the closing note.
class RatioTable {
  public:
    explicit RatioTable(const char* title) : m_title(title) {}
    ~RatioTable() {
        std::printf(
            "\n%s\n| element | measure | ratio | needed | colours |\n|---|---|---|---|---|\n",
            m_title);
        for (const QString& row : m_rows)
            std::printf("%s\n", qPrintable(row));
        std::fflush(stdout);
    }
    // Records the ratio and fails the test when it is below what is needed
    // (a control that cannot be used is only recorded).
    void check(const QString& element, const char* measure, double ratio, double needed,
               const QString& colours, bool exempt = false) {
        m_rows << QStringLiteral("| %1 | %2 | %3:1 | %4 | %5 |")
                      .arg(element, QLatin1String(measure), QString::number(ratio, 'f', 2),
                           exempt ? QStringLiteral("exempt (disabled)")
                                  : QString::number(needed, 'f', 1) + ":1",
                           colours);
        if (!exempt) {
            EXPECT_GE(ratio, needed)
                << qPrintable(element) << ": " << measure << " " << qPrintable(colours);
        }
    }

  private:
    const char* m_title;
    QStringList m_rows;
};

// Text against its background inside an area of a picture: the background
// is the area's most common colour, the text the pixel that stands out most
// from it (the cores of the glyphs).
struct TextContrast {
    double ratio = 1.0;
    QRgb text = 0, background = 0;
    QString colours() const { return hex(text) + QStringLiteral(" on ") + hex(background); }
};

TextContrast textContrast(const QImage& shot, const QRect& area) {
    const QRect inside = area & shot.rect();
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[shot.pixel(x, y)];
    TextContrast found;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            found.background = it.key();
        }
    found.text = found.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (contrast(it.key(), found.background) > found.ratio) {
            found.ratio = contrast(it.key(), found.background);
            found.text = it.key();
        }
    return found;
}

// How far the focused look stands out from the unfocused one: the same
// places of the control (and a margin round it, where a ring may lie) in the
// two pictures, compared pixel by pixel. The figure is the contrast that at
// least as many pixels as a one-pixel outline round the control change by,
// so a few changed pixels do not count as an indicator.
struct FocusChange {
    double ratio = 1.0;
    QRgb from = 0, to = 0; // one pixel pair at that ratio
    QString colours() const { return hex(from) + QStringLiteral(" → ") + hex(to); }
};

FocusChange focusChange(const QImage& unfocused, const QRect& unfocusedBox, const QImage& focused,
                        const QRect& focusedBox, int margin = 6) {
    struct Pair {
        double ratio;
        QRgb from, to;
    };
    std::vector<Pair> pairs;
    for (int dy = -margin; dy < unfocusedBox.height() + margin; ++dy)
        for (int dx = -margin; dx < unfocusedBox.width() + margin; ++dx) {
            const QPoint before = unfocusedBox.topLeft() + QPoint(dx, dy);
            const QPoint after = focusedBox.topLeft() + QPoint(dx, dy);
            if (!unfocused.rect().contains(before) || !focused.rect().contains(after))
                continue;
            const QRgb from = unfocused.pixel(before), to = focused.pixel(after);
            pairs.push_back({contrast(from, to), from, to});
        }
    const std::size_t outline =
        2 * static_cast<std::size_t>(unfocusedBox.width() + unfocusedBox.height());
    FocusChange change;
    if (pairs.size() < outline)
        return change;
    std::nth_element(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(outline - 1),
                     pairs.end(), [](const Pair& a, const Pair& b) { return a.ratio > b.ratio; });
    const Pair& pair = pairs[outline - 1];
    change.ratio = pair.ratio;
    change.from = pair.from;
    change.to = pair.to;
    return change;
}

// The first shown node with this name, and this role when one is given.
const AccessibleNode* find(const AccessibleTree& tree, const QString& name,
                           const QString& role = {}) {
    for (const AccessibleNode& node : tree)
        if (named(node, name) && node.has("showing") && (role.isEmpty() || node.role == role))
            return &node;
    return nullptr;
}

QRect frameOf(ReaderSession& session) {
    return session.frame();
}

QImage captureWindow(ReaderSession& session) {
    return session.display().capture(session.window());
}

// The window's picture once the area (in screen coordinates) has stopped
// changing: focus and hover looks fade in.
QImage settledShot(ReaderSession& session, const QRect& screenArea) {
    const QRect area = screenArea.translated(-frameOf(session).topLeft()).adjusted(-8, -8, 8, 8);
    QImage last = captureWindow(session);
    for (int tries = 0; tries < 40 || (last.isNull() && tries < 200); ++tries) {
        QThread::msleep(150);
        QImage shot = captureWindow(session);
        if (!shot.isNull() && !last.isNull() && shot.copy(area) == last.copy(area))
            return shot;
        last = shot;
    }
    return last;
}

void save(const QImage& shot, const QString& name) {
    const QString folder = qEnvironmentVariable("VX_SCREENSHOT_DIR", QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    shot.save(folder + QStringLiteral("/") + name);
}

// Tabs until the focus is on the control (at most `stops` presses).
std::optional<AccessibleNode> tabUntil(ReaderSession& session, const QString& name,
                                       int stops = 40) {
    return session.moveFocus([&](const AccessibleNode& node) { return named(node, name); },
                             QStringLiteral("Tab"), stops);
}

// One control as it looks with and without the keyboard focus.
struct FocusLooks {
    QImage unfocused, focused;
    QRect unfocusedBox, focusedBox; // in the pictures' coordinates
    QString role;
    bool ok = false;
};

// Tabs until the control has the focus (at most `stops` presses), takes its
// picture, then Shift+Tab once for its picture without the focus, and Tab
// again so the walk goes on from it.
FocusLooks focusLooks(ReaderSession& session, const QString& name, int stops = 40) {
    FocusLooks looks;
    const std::optional<AccessibleNode> focus = tabUntil(session, name, stops);
    if (!focus) {
        ADD_FAILURE() << "Tab never reached " << qPrintable(name);
        return looks;
    }
    const QPoint origin = frameOf(session).topLeft();
    looks.role = focus->role;
    looks.focused = settledShot(session, focus->extents);
    looks.focusedBox = focus->extents.translated(-origin);
    EXPECT_TRUE(session.key(QStringLiteral("shift+Tab")));
    const std::optional<AccessibleNode> away =
        session.waitForFocus([&](const AccessibleNode& node) { return !named(node, name); });
    if (!away || named(*away, name)) {
        ADD_FAILURE() << "Shift+Tab did not leave " << qPrintable(name);
        return looks;
    }
    // A drop-down's or a field's label bears its name too.
    const AccessibleTree tree = session.tree();
    const AccessibleNode* node = find(tree, name, looks.role);
    if (!node) {
        ADD_FAILURE() << qPrintable(name) << " is gone once it lost the focus";
        return looks;
    }
    looks.unfocused = settledShot(session, node->extents);
    looks.unfocusedBox = node->extents.translated(-origin);
    EXPECT_TRUE(session.key(QStringLiteral("Tab")));
    EXPECT_TRUE(session.waitForFocus([&](const AccessibleNode& node) { return named(node, name); })
                    .has_value())
        << "Tab did not come back to " << qPrintable(name);
    looks.ok = true;
    return looks;
}

// A control's text (both looks) and its focus change against the unfocused look.
void checkControl(ReaderSession& session, RatioTable& table, const QString& name,
                  QMargins textInset = {8, 8, 8, 8}, int stops = 40) {
    const FocusLooks looks = focusLooks(session, name, stops);
    if (!looks.ok)
        return;
    const TextContrast idle = textContrast(looks.unfocused, looks.unfocusedBox - textInset);
    const TextContrast focused = textContrast(looks.focused, looks.focusedBox - textInset);
    const TextContrast& text = idle.ratio <= focused.ratio ? idle : focused;
    table.check(name, "text", text.ratio, kText, text.colours());
    const FocusChange change =
        focusChange(looks.unfocused, looks.unfocusedBox, looks.focused, looks.focusedBox);
    table.check(name, "focus change", change.ratio, kNonText, change.colours());
}

// Every piece of text that shows inside the window: labels, headings, notes.
// Only those inside `within` (on the screen) count when it is given.
void checkShownTexts(ReaderSession& session, RatioTable& table, const QImage& shot,
                     const AccessibleTree& tree, const QRect& within = {}) {
    const QRect window(QPoint(0, 0), frameOf(session).size());
    for (const AccessibleNode& node : tree) {
        const bool text = node.role == QStringLiteral("label") ||
                          node.role == QStringLiteral("heading") ||
                          node.role == QStringLiteral("static");
        const QRect box = node.extents.translated(-frameOf(session).topLeft());
        if (!text || node.name.isEmpty() || !node.has("showing") || box.isEmpty() ||
            !window.contains(box))
            continue;
        if (!within.isNull() && !within.contains(node.extents))
            continue;
        const TextContrast measured = textContrast(shot, box);
        table.check(node.name.left(48), "text", measured.ratio, kText, measured.colours());
    }
}

// Presses a panel's header until the panel is open or closed as wanted; the
// control looked for shows only while it is open.
void setPanel(ReaderSession& session, const QString& title, bool open, const QString& inside) {
    const AccessibleTree tree = session.tree();
    const bool isOpen = find(tree, inside) != nullptr;
    if (isOpen == open)
        return;
    const AccessibleNode* header = find(tree, title);
    ASSERT_TRUE(header) << qPrintable(title) << " has no header:\n"
                        << qPrintable(vx::test::describe(tree));
    ASSERT_TRUE(session.press(header->name));
    const AccessibleTree after = session.waitForTree(
        [&](const AccessibleTree& nodes) { return (find(nodes, inside) != nullptr) == open; });
    ASSERT_EQ(find(after, inside) != nullptr, open) << qPrintable(title);
}

TEST(LookReader, TextAndFocusIndicatorsOfTheHomeScreenMeetTheContrastMinimums) {
    ReaderSession session(kScreen);
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    // The pointer stays off the window: hovering changes a control's look.
    ASSERT_TRUE(
        session.xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    RatioTable table("Home screen (1600x1200 screen)");

    // Header, panel headers and the sweep panel, as the window opens.
    AccessibleTree tree =
        session.waitForTree([](const AccessibleTree& nodes) { return find(nodes, "Scan subnet"); });
    QImage shot = settledShot(session, frameOf(session));
    ASSERT_FALSE(shot.isNull()) << "the window cannot be read";
    save(shot, QStringLiteral("look_home.png"));
    checkShownTexts(session, table, shot, tree);
    // Where the text lies inside each control: Scan subnet's icon, left of
    // its label, is no text and is left out.
    const std::pair<const char*, QMargins> headerControls[] = {
        {"More from Tavrel", {4, 4, 4, 4}},   {"Your network", {8, 8, 8, 8}},
        {"Ping a Host", {8, 8, 8, 8}},        {"Discover your subnet", {8, 8, 8, 8}},
        {"IPv4 subnet / CIDR", {4, 4, 4, 4}}, {"Use current subnet", {8, 8, 8, 8}},
        {"Scan subnet", {40, 8, 8, 8}}};
    // The window opens with the first control focused but no ring, as no key
    // was pressed: Tab away and back, so its keyboard look is what is measured.
    ASSERT_TRUE(session.key(QStringLiteral("Tab")));
    ASSERT_TRUE(session.key(QStringLiteral("shift+Tab")));
    ASSERT_TRUE(session
                    .waitForFocus([](const AccessibleNode& node) {
                        return named(node, QStringLiteral("More from Tavrel"));
                    })
                    .has_value());
    for (const auto& [name, inset] : headerControls)
        checkControl(session, table, QString::fromUtf8(name), inset);
    // The export buttons can take no focus before a sweep: measured as they
    // are, and exempt while disabled.
    for (const char* name : {"Save CSV", "Share CSV"})
        if (const AccessibleNode* node = find(tree, QString::fromUtf8(name))) {
            const TextContrast text = textContrast(
                shot, node->extents.translated(-frameOf(session).topLeft()) - QMargins(8, 8, 8, 8));
            table.check(QString::fromUtf8(name), "text", text.ratio, kText, text.colours(), true);
        }

    // Your network: the refresh button and the interface drop-down.
    ASSERT_NO_FATAL_FAILURE(setPanel(session, "Your network", true, "Refresh local details"));
    tree = session.waitForTree(
        [](const AccessibleTree& nodes) { return find(nodes, "Selected interface"); });
    ASSERT_TRUE(find(tree, "Selected interface")) << "no interface listed:\n"
                                                  << qPrintable(vx::test::describe(tree));
    checkControl(session, table, "Refresh local details");
    checkControl(session, table, "Selected interface");
    // A value that can be selected shows the controls' focus ring.
    checkControl(session, table, "Interface / state", QMargins(2, 2, 2, 2), 2);
    shot = settledShot(session, frameOf(session));
    save(shot, QStringLiteral("look_network.png"));
    checkShownTexts(session, table, shot, session.tree());

    // Ping a Host, with an address resolved so Start ping is enabled.
    ASSERT_NO_FATAL_FAILURE(setPanel(session, "Your network", false, "Refresh local details"));
    ASSERT_NO_FATAL_FAILURE(setPanel(session, "Discover your subnet", false, "Scan subnet"));
    ASSERT_NO_FATAL_FAILURE(setPanel(session, "Ping a Host", true, "Resolve / prepare target"));
    checkControl(session, table, "IP address or FQDN", QMargins(4, 4, 4, 4));
    ASSERT_TRUE(session
                    .waitForFocus([](const AccessibleNode& node) {
                        return named(node, "IP address or FQDN");
                    })
                    .has_value());
    ASSERT_TRUE(session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"),
                                 QStringLiteral("40"), QStringLiteral("127.0.0.1")}));
    ASSERT_TRUE(session.key(QStringLiteral("Return")));
    tree = session.waitForTree([](const AccessibleTree& nodes) {
        return find(nodes, QString::fromUtf8("Resolved IPv4 — select one"));
    });
    ASSERT_TRUE(find(tree, QString::fromUtf8("Resolved IPv4 — select one")))
        << "127.0.0.1 was not resolved:\n"
        << qPrintable(vx::test::describe(tree));
    for (const char* name :
         {"Resolve / prepare target", "Resolved IPv4 — select one", "Echo count", "Start ping"})
        checkControl(session, table, QString::fromUtf8(name));
    shot = settledShot(session, frameOf(session));
    save(shot, QStringLiteral("look_ping.png"));
    checkShownTexts(session, table, shot, session.tree());

    // A sweep with one responder (10.213.0.10 answers): the export buttons,
    // the share confirmation's buttons and the results.
    ASSERT_NO_FATAL_FAILURE(setPanel(session, "Ping a Host", false, "Resolve / prepare target"));
    ASSERT_NO_FATAL_FAILURE(setPanel(session, "Discover your subnet", true, "Scan subnet"));
    ASSERT_TRUE(tabUntil(session, QStringLiteral("IPv4 subnet / CIDR")).has_value());
    ASSERT_TRUE(session.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(session.xdotool({QStringLiteral("type"), QStringLiteral("--delay"),
                                 QStringLiteral("40"), QStringLiteral("10.213.0.8/29")}));
    ASSERT_TRUE(session.key(QStringLiteral("Return")));
    tree = session.waitForTree([](const AccessibleTree& nodes) {
        return find(nodes, QString::fromUtf8("Responding devices  ·  1")) &&
               find(nodes, "Complete  •  10.213.0.8/29  •  Live data");
    });
    ASSERT_TRUE(find(tree, QString::fromUtf8("Responding devices  ·  1")))
        << qPrintable(vx::test::describe(tree));
    for (const char* name : {"Save CSV", "Share CSV"})
        checkControl(session, table, QString::fromUtf8(name));
    shot = settledShot(session, frameOf(session));
    save(shot, QStringLiteral("look_results.png"));
    checkShownTexts(session, table, shot, session.tree());
    ASSERT_TRUE(
        session.waitForFocus([](const AccessibleNode& node) { return node.name == "Share CSV"; })
            .has_value());
    ASSERT_TRUE(session.key(QStringLiteral("space")));
    tree = session.waitForTree(
        [](const AccessibleTree& nodes) { return find(nodes, "Open share menu"); });
    ASSERT_TRUE(find(tree, QStringLiteral("Open share menu")))
        << qPrintable(vx::test::describe(tree));
    for (const char* name : {"Open share menu", "Cancel"})
        checkControl(session, table, QString::fromUtf8(name), QMargins(8, 8, 8, 8), 4);
    EXPECT_TRUE(session.key(QStringLiteral("Escape")));
    EXPECT_TRUE(session
                    .waitForTree(
                        [](const AccessibleTree& nodes) { return !find(nodes, "Open share menu"); })
                    .size() > 2);

    EXPECT_TRUE(session.close()) << "exit code " << session.program().exitCode() << "\n"
                                 << session.program().readAllStandardError().toStdString();
}

// The focus after a key, once it has left `from`.
QString focusAfter(ReaderSession& session, const QString& keys, const QString& from,
                   QString* role = nullptr) {
    EXPECT_TRUE(session.key(keys));
    const std::optional<AccessibleNode> focus =
        session.waitForFocus([&](const AccessibleNode& node) { return node.name != from; });
    if (role)
        *role = focus ? focus->role : QString();
    return focus ? focus->name : QString();
}

TEST(LookReader, MoreFromLinksAreReachedNamedAndOpenedFromTheKeyboard) {
    // Stands in for the desktop's opener on the program's path: it records
    // the address and answers as when no application handles it, so nothing
    // is opened and the program shows its notice.
    QTemporaryDir stubs;
    ASSERT_TRUE(stubs.isValid());
    const QString opener = stubs.filePath(QStringLiteral("xdg-open"));
    {
        QFile stub(opener);
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\nexit 3\n");
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const auto opened = [&] {
        QFile file(opener + QStringLiteral(".args"));
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("PATH"),
                 stubs.path() + QStringLiteral(":") + qEnvironmentVariable("PATH"));
    ReaderSession session(kScreen, extra);
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();
    ASSERT_TRUE(
        session.xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
    RatioTable table("More from Tavrel dialog (1600x1200 screen)");

    ASSERT_TRUE(tabUntil(session, QStringLiteral("More from Tavrel")).has_value());
    ASSERT_TRUE(session.key(QStringLiteral("space")));
    AccessibleTree tree =
        session.waitForTree([](const AccessibleTree& nodes) { return find(nodes, "Close"); });
    const AccessibleNode* dialog =
        find(tree, QStringLiteral("More from Tavrel"), QStringLiteral("dialog"));
    ASSERT_TRUE(dialog) << "the dialog did not open:\n" << qPrintable(vx::test::describe(tree));
    const QRect dialogBox = dialog->extents;
    const QPoint origin = frameOf(session).topLeft();

    // Its texts, the entry without address among them.
    QImage shot = settledShot(session, dialogBox);
    save(shot, QStringLiteral("look_more_dialog.png"));
    checkShownTexts(session, table, shot, tree, dialogBox);
    const QString coming = QString::fromUtf8("Lanternfall — iPhone / iOS (coming soon)");
    const AccessibleNode* soon = find(tree, coming);
    ASSERT_TRUE(soon) << qPrintable(vx::test::describe(tree));
    const TextContrast soonText =
        textContrast(shot, soon->extents.translated(-origin) - QMargins(2, 2, 2, 2));
    table.check(coming, "text", soonText.ratio, kText, soonText.colours());

    // A link that cannot be opened: the notice shows over the dimmed page
    // while the dialog stays. It shows for 4 seconds only, so it is found in
    // pictures taken meanwhile, as what changed below the dialog.
    vx::test::ReaderEvents events(session);
    ASSERT_TRUE(events.listening());
    const QImage before = captureWindow(session);
    ASSERT_TRUE(session.press(QStringLiteral("Privacy policy")));
    const QRect below(QPoint(0, dialogBox.bottom() + 1 - origin.y()),
                      QPoint(before.width() - 1, before.height() - 1));
    QRect noticeBox;
    for (int i = 0; i < 60 && noticeBox.isEmpty(); ++i) {
        shot = captureWindow(session);
        for (int y = below.top(); y <= below.bottom() && !shot.isNull(); ++y)
            for (int x = below.left(); x <= below.right(); ++x)
                if (shot.pixel(x, y) != before.pixel(x, y))
                    noticeBox |= QRect(x, y, 1, 1);
        QThread::msleep(100);
    }
    save(shot, QStringLiteral("look_more_notice.png"));
    ASSERT_FALSE(noticeBox.isEmpty()) << "no notice showed under the dialog";
    const QString failed =
        QStringLiteral("Could not open the link. Check that a browser is available and try again.");
    const auto alert = events.waitFor([&](const QJsonObject& event) {
        return event.value("type").toString() == QStringLiteral("object:state-changed:showing") &&
               event.value("detail1").toInt() == 1 && event.value("name").toString() == failed;
    });
    EXPECT_TRUE(alert.has_value()) << "the reader did not hear the notice:\n"
                                   << qPrintable(events.describeHeard());
    // Inside its rounded corners.
    const TextContrast noticeText = textContrast(shot, noticeBox - QMargins(8, 8, 8, 8));
    table.check(QStringLiteral("notice over the open dialog"), "text", noticeText.ratio, kText,
                noticeText.colours());
    tree = session.tree();
    EXPECT_EQ(opened(), QStringList{QStringLiteral("https://tavrel.example/vexalon/privacy")});
    EXPECT_TRUE(find(tree, QStringLiteral("Close"))) << "the dialog closed";

    // The focus stops in the dialog, in the order of the screen, wrapping,
    // by Tab and Shift+Tab and by the arrows.
    const QStringList stops = {QStringLiteral("Privacy policy"),
                               QString::fromUtf8("Lanternfall — Android beta (approved testers)"),
                               QStringLiteral("tavrel.example"),
                               QStringLiteral("lanternfall.example"), QStringLiteral("Close")};
    checkControl(session, table, QStringLiteral("Close"), QMargins(4, 4, 4, 4), 6);
    std::optional<AccessibleNode> focus = session.focused();
    ASSERT_TRUE(focus && focus->name == QStringLiteral("Close"));
    for (const auto& [key, step] : {std::pair{"Tab", 1}, std::pair{"shift+Tab", -1},
                                    std::pair{"Down", 1}, std::pair{"Up", -1}}) {
        SCOPED_TRACE(key);
        QString at = focus->name;
        for (int i = 0; i < static_cast<int>(stops.size()) + 1; ++i) {
            QString role;
            const qsizetype next = (stops.indexOf(at) + step + stops.size()) % stops.size();
            const QString reached = focusAfter(session, QString::fromLatin1(key), at, &role);
            ASSERT_EQ(reached, stops[next]) << "from " << qPrintable(at);
            EXPECT_EQ(role, reached == QStringLiteral("Close") ? QStringLiteral("push button")
                                                               : QStringLiteral("link"))
                << qPrintable(reached);
            at = reached;
        }
        focus = session.focused();
        ASSERT_TRUE(focus.has_value());
    }

    // What a reader finds in the list: four named links with a press action,
    // and the entry without address as text, not as a control.
    tree = session.tree();
    for (const QString& name : stops.mid(0, 4)) {
        const AccessibleNode* link = find(tree, name);
        ASSERT_TRUE(link) << qPrintable(name);
        EXPECT_EQ(link->role, QStringLiteral("link")) << qPrintable(name);
        EXPECT_TRUE(link->actions.contains(QStringLiteral("Press"))) << qPrintable(name);
    }
    // (Qt 6.4 calls every node focusable; the Tab walk above shows it is no stop.)
    soon = find(tree, coming);
    ASSERT_TRUE(soon);
    EXPECT_NE(soon->role, QStringLiteral("link"));
    EXPECT_NE(soon->role, QStringLiteral("push button"));

    // Each link's look with and without the focus.
    for (const QString& name : stops.mid(0, 4))
        checkControl(session, table, name, QMargins(4, 4, 4, 4), 6);

    // Return and Space open the focused link through the desktop's opener.
    ASSERT_TRUE(tabUntil(session, QStringLiteral("lanternfall.example"), 6).has_value());
    ASSERT_TRUE(session.key(QStringLiteral("Return")));
    for (int i = 0; i < 100 && opened().size() < 2; ++i)
        QThread::msleep(100);
    ASSERT_TRUE(tabUntil(session, QStringLiteral("tavrel.example"), 6).has_value());
    ASSERT_TRUE(session.key(QStringLiteral("space")));
    for (int i = 0; i < 100 && opened().size() < 3; ++i)
        QThread::msleep(100);
    EXPECT_EQ(opened(), (QStringList{QStringLiteral("https://tavrel.example/vexalon/privacy"),
                                     QStringLiteral("https://lanternfall.example/"),
                                     QStringLiteral("https://tavrel.example/")}));
    EXPECT_TRUE(find(session.tree(), QStringLiteral("Close")))
        << "opening a link closed the dialog";

    EXPECT_TRUE(session.close());
}

} // namespace
