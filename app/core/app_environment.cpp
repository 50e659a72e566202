/*
 * The environment is a direct child of its QML engine, which owns it and is searched to find it
 * again.
 */
#include "core/app_environment.h"

#include <QQmlEngine>

namespace vx {

AppEnvironment::AppEnvironment(QQmlEngine* engine, BinaryMessenger* messenger,
                               LifecycleSource* lifecycle)
    : QObject(engine), m_messenger(messenger), m_lifecycle(lifecycle) {}

AppEnvironment* AppEnvironment::of(const QQmlEngine* engine) {
    return engine ? engine->findChild<AppEnvironment*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// Without an engine, qmlEngine() gives null, which the other overload passes on.
AppEnvironment* AppEnvironment::of(const QObject* qmlObject) {
    return of(qmlEngine(qmlObject));
}

} // namespace vx
