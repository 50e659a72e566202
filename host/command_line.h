#pragma once

#include <optional>

namespace vx::host {

// Answers --help and --version, and refuses unknown options, before any
// window system is touched (so they work without a display). Returns the exit
// code when the program should end here, nothing when it should open its window.
std::optional<int> handleCommandLine(int argc, char** argv);

} // namespace vx::host
