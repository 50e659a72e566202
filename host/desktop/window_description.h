#pragma once

#include <QByteArray>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>

namespace vx::host {

// The window's frame and style, read from the host's interface description.
struct WindowDescription {
    QRect frame;
    Qt::WindowFlags flags;
};

// Throws std::runtime_error when the description is unusable: the host
// cannot open its window without one.
WindowDescription parseWindowDescription(const QByteArray& json);

// The described frame moved and, when it must, shrunk so that the window
// with its decoration (title bar, borders) lies inside the screen's available
// area; a frame that already fits is kept as it is.
QRect fitIntoScreen(const QRect& frame, const QMargins& decoration, const QRect& available);

// The screen the described frame is laid out for: it fits with room for a
// title bar and the desktop's panels.
inline constexpr QSize kLaidOutForScreen(1440, 900);

// How many times larger than on that screen the window and everything in it
// is drawn on a screen with this much room, in quarter steps and never below
// 1: a 2560x1440 screen draws it 1.5 times as large, so that the window keeps
// its share of the screen and its text stays readable.
qreal densityFor(const QSize& available);

inline const QString kDefaultWindowTitle = QStringLiteral("VX");

// The "CFBundleDisplayName" entry of the host's information resource when it
// is present and a text; "VX" otherwise (also for unreadable resources).
QString displayNameFromInfo(const QByteArray& json);

} // namespace vx::host
