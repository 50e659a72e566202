#pragma once

#include <QString>

#include <optional>

namespace vx {

// True when a detected subnet (text ending in "/" and a decimal prefix) is
// wider than a sweep may be. Looks only at the detection, never at the field.
bool isTooLarge(const std::optional<QString>& detected);

} // namespace vx
