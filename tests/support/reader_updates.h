#pragma once

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QPointer>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace vx::test {

// Accessibility turned on in this process, as when a screen reader runs, with
// what the program tells a reader heard here in place of the desktop's
// bridge. One at a time.
class ReaderUpdates {
  public:
    ReaderUpdates() {
        s_current = this;
        m_previous = QAccessible::installUpdateHandler(&ReaderUpdates::hear);
        setActive(true);
    }
    ~ReaderUpdates() {
        setActive(false);
        QAccessible::installUpdateHandler(m_previous);
        s_current = nullptr;
    }
    ReaderUpdates(const ReaderUpdates&) = delete;
    ReaderUpdates& operator=(const ReaderUpdates&) = delete;

    bool active() const { return QAccessible::isActive(); }
    // How often a reader was told that the object turned on or off.
    qsizetype disabledChanges(const QObject* object) const {
        return m_disabledChanges.count(object);
    }

  private:
    static void setActive(bool active) {
        if (QPlatformAccessibility* platform =
                QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(active);
    }
    static void hear(QAccessibleEvent* event) {
        if (!s_current || event->type() != QAccessible::StateChanged)
            return;
        if (static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().disabled)
            s_current->m_disabledChanges << event->object();
    }

    static inline ReaderUpdates* s_current = nullptr;
    QAccessible::UpdateHandler m_previous = nullptr;
    QList<const QObject*> m_disabledChanges;
};

} // namespace vx::test
