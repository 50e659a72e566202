/*
 * Translates Qt's application and window signals into a single lifecycle state. The bridge maps
 * each signal to a state and hands it to report(), which drops repeats and announces the rest.
 * Application and window signals feed the same source, so the latest one decides the state.
 */
#include "platform/lifecycle.h"

#include <QGuiApplication>
#include <QWindow>

namespace vx {

LifecycleSource::LifecycleSource(QObject* parent) : QObject(parent) {}

void LifecycleSource::report(LifecycleState state) {
    if (state == m_state)
        return;
    // Stored before the signal, so slots that read state() see the new value and a nested report()
    // compares against it.
    m_state = state;
    emit stateChanged(state);
}

QtLifecycleBridge::QtLifecycleBridge(LifecycleSource* source, QWindow* window, QObject* parent)
    : QObject(parent), m_source(source), m_window(window) {
    // The application object must exist before a bridge is constructed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &QtLifecycleBridge::applicationStateChanged);
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_source)
            m_source->report(LifecycleState::Detached);
    });
    // Without a window, only the application's signals feed the source.
    if (window)
        connect(window, &QWindow::visibilityChanged, this,
                &QtLifecycleBridge::windowVisibilityChanged);
}

void QtLifecycleBridge::applicationStateChanged(Qt::ApplicationState state) {
    if (!m_source)
        return;
    switch (state) {
    case Qt::ApplicationActive:
        m_source->report(LifecycleState::Resumed);
        break;
    case Qt::ApplicationInactive:
        m_source->report(LifecycleState::Inactive);
        break;
    case Qt::ApplicationHidden:
        m_source->report(LifecycleState::Hidden);
        break;
    case Qt::ApplicationSuspended:
        m_source->report(LifecycleState::Paused);
        break;
    }
}

void QtLifecycleBridge::windowVisibilityChanged() {
    if (!m_source || !m_window)
        return;
    // Visibility alone does not tell whether the window has focus, so a shown window is split by
    // isActive(): one restored without focus reports Inactive, not Resumed.
    const auto visibility = m_window->visibility();
    if (visibility == QWindow::Minimized || visibility == QWindow::Hidden)
        m_source->report(LifecycleState::Hidden);
    else if (m_window->isActive())
        m_source->report(LifecycleState::Resumed);
    else
        m_source->report(LifecycleState::Inactive);
}

} // namespace vx
