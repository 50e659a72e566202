#pragma once

namespace vx::host {

// The program: application object, delegate, the main window, the loop.
int runHost(int argc, char** argv);

} // namespace vx::host
