#pragma once

#include "core/app_environment.h"
#include "export/export_state.h"
#include "fake_services.h"
#include "platform/app_view.h"
#include "shell/main.h"
#include "sweep/sweep_state.h"
#include "test_support.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace vx::test {

// A mouse click in the middle of the item.
inline void clickItem(QQuickWindow& window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

// True when keyboard focus given as the Tab key gives it changes what the item
// shows, so a user can follow Tab to it.
inline bool showsKeyboardFocus(QQuickWindow& window, QQuickItem* item) {
    const auto drawn = [&] {
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return window.grabWindow().copy(area.toAlignedRect());
    };
    window.contentItem()->forceActiveFocus();
    const QImage unfocused = drawn();
    item->forceActiveFocus(Qt::TabFocusReason);
    const QImage focused = drawn();
    window.contentItem()->forceActiveFocus();
    return !unfocused.isNull() && unfocused != focused;
}

// The colour behind the entries of a drop-down's open list: it opens the list
// by a click, reads the list's left margin, where no entry text is drawn, and
// closes it again. Invalid when the list never opens.
inline QColor openedListBackground(QQuickWindow& window, QQuickItem* comboBox) {
    auto* popup = comboBox->property("popup").value<QObject*>();
    if (!popup)
        return {};
    clickItem(window, comboBox);
    QColor colour;
    if (waitUntil([&] { return popup->property("opened").toBool(); })) {
        auto* list = popup->property("background").value<QQuickItem*>();
        const QPointF at = list->mapToScene(QPointF(3, list->height() / 2));
        colour = window.grabWindow().pixelColor(at.toPoint());
    }
    QMetaObject::invokeMethod(popup, "close");
    waitUntil([&] { return !popup->property("visible").toBool(); });
    return colour;
}

// Replaces a text field's content the way a user does: click, select all, type.
inline void typeInto(QQuickWindow& window, QQuickItem* field, const QString& text) {
    clickItem(window, field);
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

// Opens a drop-down and clicks the entry of this object name, as a user
// does. Fails when the entry never shows.
inline bool pickFromDropDown(QQuickWindow& window, QQuickItem* comboBox, const QString& entryName,
                             const std::function<QQuickItem*(const QString&)>& find) {
    auto* popup = comboBox->property("popup").value<QObject*>();
    if (!popup || !waitUntil([&] { return !popup->property("visible").toBool(); }))
        return false;
    QTest::qWait(100); // let layouts settle where the drop-down has just appeared
    clickItem(window, comboBox);
    if (!waitUntil([&] { return popup->property("opened").toBool(); }))
        return false;
    QQuickItem* entry = nullptr;
    if (!waitUntil(
            [&] { return (entry = find(entryName)) && entry->isVisible() && entry->height() > 0; }))
        return false;
    clickItem(window, entry);
    return waitUntil([&] { return !popup->property("visible").toBool(); });
}

// The addresses in the results table, top to bottom.
inline QStringList tableAddresses(SweepState* sweep) {
    QStringList result;
    auto* model = sweep->respondingRows();
    for (int i = 0; i < model->rowCount(); ++i)
        result << model->data(model->index(i), RespondingRowsModel::IpRole).toString();
    return result;
}

// The real app library in an offscreen window, with fake host services.
class AppHarness {
  public:
    struct Options {
        bool registerUrlOpener = true;
        bool registerFileDialogs = true;
        bool registerShare = true; // off for a test that installs a real share service
    };

    explicit AppHarness(Options options) {
        window.setGeometry(0, 0, 1180, 860);
        view = std::make_unique<AppView>(&window);
        if (options.registerFileDialogs)
            view->services().registerService<FileDialogService>(service_keys::fileDialogs,
                                                                fileDialogs);
        if (options.registerShare)
            view->services().registerService<ShareService>(service_keys::share, share);
        if (options.registerUrlOpener)
            view->services().registerService<UrlOpenerService>(service_keys::urlOpener, urlOpener);
    }
    AppHarness() : AppHarness(Options{}) {}

    void start() {
        app::main(*view);
        window.show();
        waitUntil([&] { return window.isExposed(); });
    }

    template <typename State> State* homeState(const char* property) const {
        QObject* page = find("homePage");
        return page ? page->property(property).template value<State*>() : nullptr;
    }

    // Searches the item tree of the whole window, popups included.
    template <typename T = QObject> T* find(const char* objectName) const {
        return qobject_cast<T*>(findIn(window.contentItem(), QString::fromLatin1(objectName)));
    }

    // The text, visibility and enabled state of a named item, as a user sees them.
    QString text(const char* name) const {
        QObject* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool visible(const char* name) const {
        auto* item = find<QQuickItem>(name);
        return item && item->isVisible();
    }
    bool enabled(const char* name) const {
        auto* item = find<QQuickItem>(name);
        return item && item->isEnabled();
    }

    // The home page's states: the subnet target, the sweep and the export.
    SubnetTargetState* subnetTarget() const { return homeState<SubnetTargetState>("subnetTarget"); }
    SweepState* sweep() const { return homeState<SweepState>("sweepState"); }
    ExportState* exports() const { return homeState<ExportState>("exportState"); }

    AppEnvironment* environment() const { return AppEnvironment::of(&view->engine()); }

    void click(QQuickItem* item) { clickItem(window, item); }

    // Called just after the dialog was asked to open: its default button has
    // the focus while the dialog still opens, and Shift+Tab pressed then moves
    // it to `previous` for good, though the opening ends after the key.
    testing::AssertionResult keepsAKeyPressedWhileOpening(const char* dialogName,
                                                          const char* defaultButton,
                                                          const char* previous) {
        QObject* dialog = find(dialogName);
        if (!dialog || !waitUntil([&] { return dialog->property("visible").toBool(); }))
            return testing::AssertionFailure() << dialogName << " did not open";
        if (dialog->property("opened").toBool())
            return testing::AssertionFailure()
                   << dialogName << " ended its opening before a key could be pressed";
        if (window.activeFocusItem() != find(defaultButton))
            return testing::AssertionFailure()
                   << defaultButton << " lacks the focus while " << dialogName << " opens";
        QTest::keyClick(&window, Qt::Key_Backtab, Qt::ShiftModifier);
        if (!waitUntil([&] { return dialog->property("opened").toBool(); }))
            return testing::AssertionFailure() << dialogName << " never finished opening";
        QTest::qWait(50);
        if (window.activeFocusItem() != find(previous))
            return testing::AssertionFailure()
                   << "the focus left " << previous << " when " << dialogName << " had opened";
        return testing::AssertionSuccess();
    }

    // Saves what the window shows in build/screenshots.
    void screenshot(const QString& name) {
        const QString folder =
            qEnvironmentVariable("VX_SCREENSHOT_DIR", QStringLiteral("screenshots"));
        QDir().mkpath(folder);
        window.grabWindow().save(folder + QLatin1Char('/') + name);
    }

    static QObject* findIn(QQuickItem* item, const QString& name) {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        if (auto* child = item->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
            return child;
        for (QQuickItem* child : item->childItems())
            if (QObject* found = findIn(child, name))
                return found;
        return nullptr;
    }

    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<FakeFileDialogs> fileDialogs = std::make_shared<FakeFileDialogs>();
    std::shared_ptr<FakeShareService> share = std::make_shared<FakeShareService>();
    QQuickWindow window;
    std::unique_ptr<AppView> view;
};

} // namespace vx::test
