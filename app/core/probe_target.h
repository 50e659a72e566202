#pragma once

#include <QString>

namespace vx {

// Returns when the text is a canonical IPv4 address that a probe may target;
// throws FormatError with the message for the user otherwise.
void validateProbeTarget(const QString& text);

} // namespace vx
