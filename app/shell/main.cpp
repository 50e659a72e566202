/*
 * Starts the app library inside a host's view: it gathers the host's platform services into an
 * AppEnvironment, then sets the locale and the accessible states and loads the root QML page. Each
 * service is fetched in its own guarded step, so a missing one costs a warning and not the start.
 * The table of registration functions makes the linker keep the feature modules whose types the
 * QML needs.
 */
#include "shell/main.h"

#include "controls/accessible_states.h"
#include "core/app_environment.h"
#include "core/logging.h"
#include "platform/app_view.h"

#include <QDebug>
#include <QLocale>

#include <exception>
#include <functional>
#include <stdexcept>

// Each feature's QML module lives in a static library, whose type
// registration is linked in only where something names it.
void qml_register_types_Vexalon_Controls();
void qml_register_types_Vexalon_Network();
void qml_register_types_Vexalon_HostPing();
void qml_register_types_Vexalon_Sweep();
void qml_register_types_Vexalon_Export();

namespace vx::app {

// Named, never called: each module registers itself as the program loads.
extern void (*const kFeatureModules[])();
// A const object at namespace scope has internal linkage by default; the extern declaration above
// gives this one external linkage, so the compiler can't drop it as unused.
void (*const kFeatureModules[])() = {
    &qml_register_types_Vexalon_Controls, &qml_register_types_Vexalon_Network,
    &qml_register_types_Vexalon_HostPing, &qml_register_types_Vexalon_Sweep,
    &qml_register_types_Vexalon_Export};

namespace {

// Throws instead of returning null, so it belongs inside an install step, which turns the
// exception into a log line.
template <typename Service> std::shared_ptr<Service> hostService(AppView& view, const char* key) {
    auto service = view.services().find<Service>(QString::fromLatin1(key));
    if (!service)
        throw std::runtime_error(std::string("the host registered no service under \"") + key +
                                 "\"");
    return service;
}

QString registrationFailureLine(const QString& service, const QString& error) {
    return QStringLiteral("`%1` threw an error: %2. The app may not function as expected until "
                          "you remove this service from the project's dependencies.")
        .arg(service, error);
}

// Runs the step before returning, which lets callers capture locals by reference. Only exceptions
// derived from std::exception are caught; others pass through.
void install(const char* name, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        qCWarning(vxShell).noquote()
            << registrationFailureLine(QString::fromLatin1(name), QString::fromUtf8(error.what()));
    }
}

} // namespace

AppEnvironment* registerPlatformServices(AppView& view) {
    auto* environment = new AppEnvironment(&view.engine(), &view.messenger(), &view.lifecycle());
    install(service_keys::fileDialogs, [&] {
        environment->fileDialogs = hostService<FileDialogService>(view, service_keys::fileDialogs);
    });
    install(service_keys::share,
            [&] { environment->share = hostService<ShareService>(view, service_keys::share); });
    install(service_keys::temporaryDirectory, [&] {
        // The host may offer its own; otherwise the standard private directory.
        auto own = view.services().find<TemporaryDirectoryService>(
            QString::fromLatin1(service_keys::temporaryDirectory));
        // A host without this service is no failure here, unlike the steps that use hostService.
        environment->temporaryDirectory =
            own ? own : std::make_shared<StandardTemporaryDirectory>();
    });
    install(service_keys::urlOpener, [&] {
        environment->urlOpener = hostService<UrlOpenerService>(view, service_keys::urlOpener);
    });
    return environment;
}

void main(AppView& view) {
    registerPlatformServices(view);
    // Affects QLocale objects default-constructed from here on, so it comes before the page is
    // loaded.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    installAccessibleStates();
    // Comes last because page objects look up the environment when they complete, as
    // NetworkPanelState does for its messenger.
    view.setRoot(QUrl(QStringLiteral("qrc:/Vexalon/VexalonApp.qml")));
}

} // namespace vx::app
