#pragma once

// A screen of the studio's QML views over a view model, in an offscreen window, for the tests
// of this folder and its Exclusive subfolder.

#include "Views/DiskViews.h"
#include "Views/Studio/StudioScreensModel.h"

#include "../ViewModels/DiskStudioTestKit.h"
#include "../../VexaKit/Design/VexaQmlTestSupport.h"
#include "VexaTestQuickItems.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

namespace vexa::test::studio {

// The program's application is made before any test runs, as the one Qt Quick needs: never
// destroyed (tearing Qt Quick Controls down from the exit handlers crashes). The view model's
// fixture then uses it instead of making its own.
class QuickApplicationFirst : public ::testing::Environment {
public:
    void SetUp() override { vexa::test::guiApplication(); }
};
inline ::testing::Environment* const quickApplicationFirst =
    ::testing::AddGlobalTestEnvironment(new QuickApplicationFirst);


// One screen of this folder over a view model, in an offscreen window, with every Qt warning
// caught while it lives.
class ScreenHarness {
public:
    ScreenHarness(Studio& studio, const QString& view, QSize size = QSize(900, 760))
        : screens_(&studio.vm())
    {
        DiskViews::install(engine_);
        engine_.rootContext()->setContextProperty(QStringLiteral("testViewModel"), &studio.vm());
        engine_.rootContext()->setContextProperty(QStringLiteral("testScreens"), &screens_);
        const QByteArray qml = "import QtQuick\nimport VexaKit.Design\nimport VexaDisk.Views\n" +
                               view.toUtf8() +
                               " { anchors.fill: parent; viewModel: testViewModel; "
                               "screens: testScreens; Component.onCompleted: Theme.productPalette = \"deepAmber\" }";
        QQmlComponent component(&engine_);
        component.setData(qml, QUrl(QStringLiteral("qrc:/vexa-test/Screen.qml")));
        object_.reset(component.create());
        errors_ = component.errorString();
        if (auto* item = qobject_cast<QQuickItem*>(object_.get())) {
            window_.resize(size);
            item->setParentItem(window_.contentItem());
            window_.show();
        }
        QCoreApplication::processEvents();
    }
    ~ScreenHarness()
    {
        if (auto* item = qobject_cast<QQuickItem*>(object_.get()))
            item->setParentItem(nullptr);
        object_.reset();
    }

    template <typename T = QObject> T* find(const QString& name) const
    {
        if (!object_)
            return nullptr;
        if (T* found = object_->findChild<T*>(name))
            return found;
        // Delegates of repeaters and lists, and popups' content (under the window's overlay),
        // are only reachable as child items.
        return qobject_cast<T*>(findItem(window_.contentItem(), name));
    }
    static QQuickItem* findItem(QQuickItem* item, const QString& name)
    {
        return vexa::test::findItem(item, name);
    }
    QObject* root() const { return object_.get(); }
    QString errors() const { return errors_; }
    QStringList warnings() const { return catcher_.messages(); }
    void settle() { QCoreApplication::processEvents(); }
    StudioScreensModel& screens() { return screens_; }
    QQuickWindow& window() { return window_; }
    // Items made asynchronously are then made between the window's frames, as in the app's
    // Qt Quick widget (without it they are made at once).
    void incubateBetweenFrames()
    {
        engine_.setIncubationController(window_.incubationController());
    }

private:
    vexa::test::QtMessageCatcher catcher_;
    StudioScreensModel screens_;
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QObject> object_;
    QString errors_;
};

inline bool isShown(QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    return item && item->isVisible();
}

} // namespace vexa::test::studio
