#pragma once

class QGuiApplication;

namespace vx::host {

// Answers the application loop's questions: the program ends with its last
// window, and there is no state to restore.
class AppDelegate {
public:
    explicit AppDelegate(QGuiApplication& application);

    static bool terminatesAfterLastWindowClosed() { return true; }
};

} // namespace vx::host
