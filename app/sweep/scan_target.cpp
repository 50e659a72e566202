#include "scan_target.h"

namespace vx {

bool isTooLarge(const std::optional<QString>& detected) {
    if (!detected)
        return false;
    bool ok = false;
    const int prefix = detected->mid(detected->lastIndexOf(QLatin1Char('/')) + 1).toInt(&ok);
    return ok && prefix < 22;
}

void ScanTarget::observe(std::optional<QString> detection) {
    m_detected = std::move(detection);
    if (!m_edited)
        m_text = m_detected.value_or(QString());
}

void ScanTarget::edit(QString text) {
    m_text = std::move(text);
    m_edited = true;
}

void ScanTarget::useDetected() {
    m_text = m_detected.value_or(QString());
    m_edited = false;
}

} // namespace vx
