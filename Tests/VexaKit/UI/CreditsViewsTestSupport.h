#pragma once

// A credits store over a local gateway (see ../Cloud/StoreTestSupport.h) with QML views of the
// kit's UI module made over it: the store is the document's context property `creditsStore`.

#include "../Cloud/StoreTestSupport.h"
#include "../Design/VexaQmlTestSupport.h"

#include <QQmlContext>

namespace ui_test {

inline const QByteArray signedInProfile = R"({
    "email": "ada@example.com", "available_micros": 12500000, "held_micros": 1500000,
    "credit_unit_micros": 1000000, "low_balance": false,
    "current_app_budget": {"app": "VexaDisk", "daily_limit_credits": 5,
        "monthly_limit_credits": 2.5, "spent_today_credits": 3.5, "spent_month_credits": 2,
        "near_limit": true, "exceeded": false},
    "budget_warnings": [{"kind": "daily", "severity": "Critical", "message": "Daily cap reached"}]
})";

// Makes the process's QGuiApplication before the store fixture's members can make a plain
// QCoreApplication.
struct GuiApplicationFirst {
    GuiApplicationFirst() { vexa::test::guiApplication(); }
};

class CreditsViewTest : private GuiApplicationFirst, public credits_test::StoreTest {
protected:
    void TearDown() override
    {
        object.reset();
        window.reset();
    }

    // Makes `qml` (a whole document) in an offscreen window; false with the errors printed
    // when it cannot be made.
    bool show(const QByteArray& qml, QSize size = QSize(420, 640))
    {
        VexaDesign::install(engine);
        engine.rootContext()->setContextProperty(QStringLiteral("creditsStore"), store.get());
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/vexa-test/Scene.qml")));
        object.reset(component.create());
        if (!object) {
            ADD_FAILURE() << component.errorString().toStdString();
            return false;
        }
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        if (auto* item = qobject_cast<QQuickItem*>(object.get()))
            item->setParentItem(window->contentItem());
        window->show();
        QCoreApplication::processEvents();
        return true;
    }
    template <typename T = QObject> T* find(const QString& name) const
    {
        return object ? object->findChild<T*>(name) : nullptr;
    }
    QString textOf(const QString& name) const
    {
        QObject* o = find(name);
        return o ? o->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool shown(const QString& name) const
    {
        auto* item = find<QQuickItem>(name);
        return item && item->isVisible();
    }
    void signIn()
    {
        serveAccount(signedInProfile);
        bool done = false;
        store->saveManualToken(QStringLiteral("cvt_test"), [&done](bool) { done = true; });
        ASSERT_TRUE(waitFor([&done] { return done; }));
        ASSERT_TRUE(store->isSignedIn());
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> object;
};

} // namespace ui_test
