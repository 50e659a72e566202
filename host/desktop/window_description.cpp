/*
 * Turns the host's JSON resources into the window's frame, flags and title, and computes how the
 * frame fits a screen and how much larger to draw it. The functions share no state and touch no
 * window. An unusable description throws, while an unusable title resource falls back to the
 * default.
 */
#include "host/desktop/window_description.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vx::host {

WindowDescription parseWindowDescription(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("the window description is not a JSON object");
    // A missing frame reads as an empty object and its numbers as 0, so the size check below
    // catches it; a missing x or y alone is accepted as 0.
    const QJsonObject frame = document.object().value(QStringLiteral("frame")).toObject();
    const QRect rect(frame.value(QStringLiteral("x")).toInt(),
                     frame.value(QStringLiteral("y")).toInt(),
                     frame.value(QStringLiteral("width")).toInt(),
                     frame.value(QStringLiteral("height")).toInt());
    if (rect.width() <= 0 || rect.height() <= 0)
        throw std::runtime_error("the window description has no usable frame");

    const QJsonObject style = document.object().value(QStringLiteral("style")).toObject();
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint;
    // An absent or non-boolean entry counts as true: only an explicit false takes a button away.
    const auto has = [&](const char* key) { return style.value(QLatin1String(key)).toBool(true); };
    if (has("closable"))
        flags |= Qt::WindowCloseButtonHint;
    if (has("minimizable"))
        flags |= Qt::WindowMinimizeButtonHint;
    if (has("resizable"))
        flags |= Qt::WindowMaximizeButtonHint;
    flags |= Qt::WindowSystemMenuHint;
    return {rect, flags};
}

QRect fitIntoScreen(const QRect& frame, const QMargins& decoration, const QRect& available) {
    if (!available.isValid())
        return frame;
    const QRect outer = frame.marginsAdded(decoration);
    if (available.contains(outer))
        return frame;
    // Size comes before position, so that clamp's upper bound never falls below its lower one. A
    // 1200x800 frame at (100,100) with a 30 pixel title bar, on 1280x720 at (0,0), has the outer
    // rectangle (100,70) 1200x830; that becomes (80,0) 1200x720, and the frame (80,30) 1200x690.
    const int width = std::min(outer.width(), available.width());
    const int height = std::min(outer.height(), available.height());
    const int x = std::clamp(outer.x(), available.x(), available.x() + available.width() - width);
    const int y = std::clamp(outer.y(), available.y(), available.y() + available.height() - height);
    return QRect(x, y, width, height).marginsRemoved(decoration);
}

qreal densityFor(const QSize& available) {
    if (available.isEmpty())
        return 1.0;
    const qreal room = std::min(qreal(available.width()) / kLaidOutForScreen.width(),
                                qreal(available.height()) / kLaidOutForScreen.height());
    // Rounds down, so the scaled frame never outgrows the tighter direction: 3840x2160 gives
    // min(2.67, 2.4), hence 2.25.
    return std::max(1.0, std::floor(room * 4) / 4);
}

QString displayNameFromInfo(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonValue name = document.object().value(QStringLiteral("CFBundleDisplayName"));
    return name.isString() ? name.toString() : kDefaultWindowTitle;
}

} // namespace vx::host
