#pragma once

// Helpers of the window pieces' tests: the process's QApplication (off screen unless a platform
// is set) and a Qt Quick engine for small inline scenes.

#include "../VexaQmlTestSupport.h"
#include "VexaTestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <memory>
#include <ostream>

// Failure messages show texts as texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vexa::test {

inline QApplication& windowTestApplication()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    // Deleted when the tests are over (see WindowTestEnvironment), before Qt's own statics go.
    return *newQuickTestApplication<QApplication>("VexaWindowTest");
}

// Every test of this program gets the application before its first window or widget is made.
class WindowTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { windowTestApplication(); }
    void TearDown() override { delete QCoreApplication::instance(); }
};
inline ::testing::Environment* const windowTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

// One engine for the program's inline scenes; it goes with the application.
inline QQmlEngine& testQmlEngine()
{
    static QPointer<QQmlEngine> engine;
    if (!engine)
        engine = new QQmlEngine(QCoreApplication::instance());
    return *engine;
}

// An item tree built from inline QML (imports included); fails the test when it does not build.
inline QQuickItem* createQmlItem(const QByteArray& qml)
{
    QQmlComponent component(&testQmlEngine());
    component.setData(qml, QUrl(QStringLiteral("inline.qml")));
    QObject* object = component.create();
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return qobject_cast<QQuickItem*>(object);
}

// Finds an item of `root`'s tree by its objectName.
inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    return root ? root->findChild<QQuickItem*>(name) : nullptr;
}

} // namespace vexa::test
