/*
 * Builds a QML engine around a host window and fills that window with one root item. The
 * constructor ties the engine to the window, start() queues the app's entry, and the entry can
 * then call setRoot() to load a component, whose item follows the window's size. The view owns the
 * root item itself, so replacing it or destroying the view deletes it.
 */
#include "platform/app_view.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <stdexcept>

namespace vx {

AppView::AppView(QQuickWindow* window, QObject* parent)
    : QObject(parent), m_window(window), m_engine(std::make_unique<QQmlEngine>()),
      m_messenger(new BinaryMessenger(this)), m_lifecycle(new LifecycleSource(this)) {
    if (!window)
        throw std::invalid_argument("an app view needs a window");
    // Without a controller, objects that QML creates asynchronously would not advance between the
    // window's frames.
    m_engine->setIncubationController(window->incubationController());
    // QML modules compiled into the program live under qrc:/<uri>.
    m_engine->addImportPath(QStringLiteral("qrc:/"));
}

AppView::~AppView() {
    // Items go before the engine that created them.
    delete m_root.data();
}

void AppView::start(Entry entry) {
    // With this view as the context object, the queued entry is dropped if the view is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this, entry = std::move(entry)] { entry(*this); }, Qt::QueuedConnection);
}

QQuickItem* AppView::setRoot(const QUrl& url) {
    QQmlComponent component(m_engine.get(), url);
    QObject* object = component.create();
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        // Reached with null when creation failed, or with an object that is no visual item. The
        // previous root is untouched until the new one exists, so a failed load leaves it showing.
        delete object;
        throw std::runtime_error("cannot create the app's root item: " +
                                 component.errorString().toStdString());
    }
    delete m_root.data();
    m_root = item;
    QQuickItem* content = m_window->contentItem();
    // This sets the visual parent only; ownership stays with m_root.
    item->setParentItem(content);
    item->setSize(content->size());
    // The item is the context, so these connections end with it and never touch a replaced root.
    connect(content, &QQuickItem::widthChanged, item,
            [item, content] { item->setWidth(content->width()); });
    connect(content, &QQuickItem::heightChanged, item,
            [item, content] { item->setHeight(content->height()); });
    return item;
}

} // namespace vx
