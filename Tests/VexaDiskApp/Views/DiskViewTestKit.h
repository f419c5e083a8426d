#pragma once

// What the screens' tests share: a studio view model over fake engines holding the sample
// machine (or over the real engines), a screen of the app's QML module loaded over it in an
// offscreen window, and ways to find, read and click the screen's items.

#include "../../VexaKit/Design/VexaQmlTestSupport.h"
#include "../ViewModels/DiskStudioTestKit.h"
#include "DiskScreenMachine.h"

#include "Views/DiskViews.h"

#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>
#include <memory>

namespace vexa::test::views {

using studio::FakeEngines;
using studio::Studio;

// The properties that hand `studio`'s view model to a screen.
inline QVariantMap withViewModel(Studio& studio, QVariantMap properties = {})
{
    properties.insert(QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(&studio.vm()));
    return properties;
}

// A studio whose fake engines hold the sample machine, scanned once.
inline std::unique_ptr<Studio> sampleStudio(bool scan = true)
{
    guiApplication();
    auto studio = std::make_unique<Studio>();
    studio->fake().disks = sample::disks();
    studio->fake().reports = sample::reports();
    if (scan)
        EXPECT_TRUE(Studio::wait(studio->vm().refreshAll()));
    return studio;
}

// One screen of the module, made with `properties` (the view model among them) in an
// offscreen window of `size` points; every Qt warning from its making to its end is caught.
class ScreenScene {
public:
    // With `fitToWindow` false the screen keeps the size it gives itself; `body` is added to
    // the screen's declaration (extra properties and handlers).
    ScreenScene(const QString& type, const QVariantMap& properties, QSize size,
                bool fitToWindow = true, const QByteArray& body = {})
    {
        catcher_ = std::make_unique<QtMessageCatcher>();
        DiskViews::install(engine_);
        QQmlComponent component(&engine_);
        component.setData("import VexaDisk.Views\n" + type.toUtf8() + " {\n" + body + "\n}\n",
                          QUrl(QStringLiteral("qrc:/vexa-test/") + type + ".qml"));
        object_.reset(component.createWithInitialProperties(properties));
        if (!object_) {
            errors_ = component.errorString();
            return;
        }
        item_ = qobject_cast<QQuickItem*>(object_.get());
        window_.setColor(Qt::black);
        window_.resize(size);
        if (item_) {
            item_->setParentItem(window_.contentItem());
            if (fitToWindow)
                item_->setSize(QSizeF(size));
        }
        window_.show();
        settle();
    }
    ~ScreenScene()
    {
        if (item_)
            item_->setParentItem(nullptr);
        object_.reset();
    }

    QString errors() const { return errors_; }
    QStringList messages() const { return catcher_->messages(); }
    QObject* root() const { return object_.get(); }
    QQuickItem* item() const { return item_; }
    QQuickWindow& window() { return window_; }
    QQmlEngine& engine() { return engine_; }
    // The screen's model (the view's `screen` property).
    template <typename T> T* screen() const
    {
        return qobject_cast<T*>(object_->property("screen").value<QObject*>());
    }

    // Runs the event loop a little so that bindings, layouts and polish settle.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        window_.grabWindow();
    }
    QImage render()
    {
        settle();
        return window_.grabWindow();
    }

    // The items below the root, in the visual tree, whose objectName is `name`; with
    // `visibleOnly` only those that are shown.
    QList<QQuickItem*> findAll(const QString& name, bool visibleOnly = true) const
    {
        QList<QQuickItem*> found;
        collect(item_, name, visibleOnly, found);
        return found;
    }
    // The objectNames of the shown items below the root that begin with `prefix`, in tree
    // order.
    QStringList namesStartingWith(const QString& prefix) const
    {
        QStringList names;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item || !item->isVisible())
                return;
            if (item->objectName().startsWith(prefix))
                names << item->objectName();
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(item_);
        return names;
    }
    QQuickItem* find(const QString& name, bool visibleOnly = true) const
    {
        const QList<QQuickItem*> all = findAll(name, visibleOnly);
        return all.isEmpty() ? nullptr : all.first();
    }
    // The shown item of `name` whose (or whose ancestor's) accessible name or text contains
    // `text`.
    QQuickItem* findWithin(const QString& name, const QString& text) const
    {
        for (QQuickItem* candidate : findAll(name))
            for (QQuickItem* up = candidate; up; up = up->parentItem())
                if (up->property("modelData").toMap().values().contains(text) ||
                    up->property("text").toString() == text)
                    return candidate;
        return nullptr;
    }

    // A left click at the middle of `item` (or at `offset` from its top left).
    void click(QQuickItem* item, std::optional<QPointF> offset = std::nullopt)
    {
        ASSERT_NE(item, nullptr);
        const QPointF local = offset ? *offset : QPointF(item->width() / 2.0, item->height() / 2.0);
        const QPointF scene = item->mapToScene(local);
        const QPointF global = window_.mapToGlobal(scene.toPoint());
        QMouseEvent press(QEvent::MouseButtonPress, scene, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&window_, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, scene, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(&window_, &release);
        settle();
    }

private:
    static void collect(QQuickItem* item, const QString& name, bool visibleOnly,
                        QList<QQuickItem*>& found)
    {
        if (!item || (visibleOnly && !item->isVisible()))
            return;
        if (item->objectName() == name)
            found << item;
        for (QQuickItem* child : item->childItems())
            collect(child, name, visibleOnly, found);
    }

    struct ApplicationFirst {
        ApplicationFirst() { guiApplication(); }
    } application_;
    std::unique_ptr<QtMessageCatcher> catcher_;
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QObject> object_;
    QQuickItem* item_ = nullptr;
    QString errors_;
};

// Whether `image` shows more than one colour (a screen that rendered something).
inline bool hasContent(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// The texts of every shown Text item below `item`, in tree order.
inline QStringList shownTexts(QQuickItem* item)
{
    QStringList texts;
    if (!item || !item->isVisible())
        return texts;
    if (item->inherits("QQuickText"))
        texts << item->property("text").toString();
    for (QQuickItem* child : item->childItems())
        texts << shownTexts(child);
    return texts;
}

} // namespace vexa::test::views
