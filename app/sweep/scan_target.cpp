#include "scan_target.h"

namespace vx {

bool isTooLarge(const std::optional<QString>& detected) {
    if (!detected)
        return false;
    bool ok = false;
    const int prefix = detected->mid(detected->lastIndexOf(QLatin1Char('/')) + 1).toInt(&ok);
    return ok && prefix < 22;
}

} // namespace vx
