#include "Controllers/DiskQuickContent.h"

#include "App/DiskRendererChoice.h"
#include "Platform/DiskAccessibleItems.h"
#include "Views/DiskViews.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <utility>

namespace {

// The engine prepareDiskQuickContent() set aside, with the component that loads into it.
struct PreparedEngine {
    QByteArray qml;
    QPointer<QQmlEngine> engine;
    QPointer<QQmlComponent> loading;
};

PreparedEngine& prepared()
{
    static PreparedEngine engine;
    return engine;
}

void dropPrepared()
{
    PreparedEngine& p = prepared();
    delete p.loading.data(); // before its engine
    delete p.engine.data();
    p = {};
}

// The engine prepared for `qml` with the component loading into it, handed over; nothing when
// there is none for it.
PreparedEngine takePrepared(const QByteArray& qml)
{
    PreparedEngine& p = prepared();
    if (!p.engine || p.qml != qml)
        return {};
    return std::exchange(p, {});
}

// Keeps the unshown window a Qt Quick view in a widget renders into where the view is on the
// screen. Qt moves it along when the view's widget moves within its window, not when the whole
// window moves (the window manager moving the studio, the popover placed at its tray icon, the
// studio put at the origin on Wayland): the places the view's items report to assistive tools
// would stay where the window was first.
class RenderWindowPlacement final : public QObject {
public:
    explicit RenderWindowPlacement(QQuickWidget* view) : QObject(view), view_(view)
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::ParentChange:
            if (watched == view_)
                follow(view_->window());
            place();
            break;
        case QEvent::Move:
            place();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void follow(QWidget* topLevel)
    {
        if (topLevel == topLevel_ || topLevel == view_)
            return;
        if (topLevel_)
            topLevel_->removeEventFilter(this);
        topLevel_ = topLevel;
        if (topLevel_)
            topLevel_->installEventFilter(this);
    }
    void place()
    {
        QQuickWindow* window = view_->quickWindow();
        if (!window || !view_->isVisible())
            return;
        const QPoint at = view_->mapToGlobal(QPoint(0, 0));
        if (window->position() != at)
            window->setPosition(at);
    }

    QQuickWidget* view_;
    QPointer<QWidget> topLevel_;
};

// The unshown window a Qt Quick view in a widget renders into, as assistive tools meet it: the
// parent of the view's top items, which the view's widget lists as its children. Qt's own is a
// window with a place of its own, so tools that count a control's place within its window (on
// Wayland all of them) counted from the view's corner instead of the window's: every control of
// the studio's content was told shifted by where the view is in the window. Here it is a part
// of the view's widget, and the window the controls are in is the window the widget is in.
class AccessibleRenderWindow final : public QAccessibleInterface {
public:
    AccessibleRenderWindow(QQuickWindow* window, QQuickWidget* view)
        : renderWindow_(window), view_(view)
    {
    }

    bool isValid() const override { return renderWindow_ && view_; }
    QObject* object() const override { return renderWindow_; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        return view_ ? QRect(view_->mapToGlobal(QPoint(0, 0)), view_->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Client; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !view_ || !view_->isVisible();
        return state;
    }

    // The view whose window `window` renders for, when it is one of the app's.
    static QQuickWidget* viewOf(const QQuickWindow* window)
    {
        return qobject_cast<QQuickWidget*>(window->property(viewProperty).value<QObject*>());
    }
    static void mark(QQuickWidget* view)
    {
        if (QQuickWindow* window = view->quickWindow())
            window->setProperty(viewProperty, QVariant::fromValue<QObject*>(view));
        // After Qt Quick's own (the factory installed last is asked first).
        static const bool installed = [] {
            QAccessible::installFactory(&factory);
            return true;
        }();
        Q_UNUSED(installed);
    }

private:
    static constexpr const char* viewProperty = "vexaRendersForView";
    static QAccessibleInterface* factory(const QString&, QObject* object)
    {
        auto* window = qobject_cast<QQuickWindow*>(object);
        QQuickWidget* view = window ? viewOf(window) : nullptr;
        return view ? new AccessibleRenderWindow(window, view) : nullptr;
    }

    QPointer<QQuickWindow> renderWindow_;
    QPointer<QQuickWidget> view_;
};

} // namespace

void prepareDiskQuickContent(const QByteArray& qml, const QUrl& typeUrl)
{
    dropPrepared();
    auto* engine = new QQmlEngine;
    DiskViews::install(*engine);
    PreparedEngine& p = prepared();
    p.qml = qml;
    p.engine = engine;
    p.loading = new QQmlComponent(engine, typeUrl, QQmlComponent::Asynchronous);
}

bool answerDiskQuickContentLoader()
{
    const PreparedEngine& p = prepared();
    if (!p.loading || !p.loading->isLoading())
        return false;
    // The loader thread's requests to the main thread arrive as posted events of this type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::User);
    return p.loading && p.loading->isLoading();
}

QQuickWidget* makeDiskQuickContent(const QByteArray& qml, const QVariantMap& initialProperties,
                                   QQuickWidget::ResizeMode resizeMode, QWidget* parent)
{
    // The app's renderer is settled before its first Qt Quick window exists.
    DiskRendererChoice::settle();
    installDiskAccessibleItems();
    QQuickWidget* widget = nullptr;
    const PreparedEngine ahead = takePrepared(qml);
    // Once the view is made, the types are its engine's: the component that loaded them ahead
    // goes, on every path.
    const auto doneAhead = qScopeGuard([&ahead] { delete ahead.loading.data(); });
    if (ahead.engine) {
        widget = new QQuickWidget(ahead.engine, parent);
        ahead.engine->setParent(widget);
    } else {
        widget = new QQuickWidget(parent);
        DiskViews::install(*widget->engine());
    }
    widget->setResizeMode(resizeMode);
    new RenderWindowPlacement(widget);
    AccessibleRenderWindow::mark(widget);
    auto* component = new QQmlComponent(widget->engine(), widget);
    component->setData(qml, QUrl(QStringLiteral("qrc:/vexadisk/inline.qml")));
    QObject* item = component->createWithInitialProperties(initialProperties);
    if (!item) {
        qWarning("view does not load: %s", qPrintable(component->errorString()));
        return widget;
    }
    widget->setContent(QUrl(), component, item);
    return widget;
}
