#pragma once

#include <QString>

namespace vx {
class AppView;
class AppEnvironment;
} // namespace vx

namespace vx::app {

// Installs the app library's side of the platform services: file dialogs,
// the temporary-directory lookup, then the URL opener. Each is attempted on
// its own; one that fails is reported in one console line and skipped.
AppEnvironment* registerPlatformServices(AppView& view);

// The app library's entry: registers the services, then shows VexalonApp.
void main(AppView& view);

} // namespace vx::app
