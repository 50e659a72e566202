#pragma once

namespace vx::host {

// The program: the application object, the command line, the main window and
// the event loop.
int runHost(int argc, char** argv);

} // namespace vx::host
