#pragma once

// Header-only helpers for tests of QML views of the kit's design module (test programs of
// subfolders include it as "../VexaQmlTestSupport.h").

#include "Design/VexaDesign.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#if defined(QT_TESTLIB_LIB) && defined(QT_WIDGETS_LIB)
#include <QApplication>
#endif

namespace vexa::test {

// A new application object of type App (QGuiApplication or QApplication) with the one-word
// command line `name`, off screen with the software scene graph unless the environment chose
// otherwise. The caller decides how long it lives.
template <class App> App* newQuickTestApplication(const char* name)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Qt keeps references to both for the application's life.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    return new App(argc, argv);
}

// The process's application, made on first use and kept for the process's life. A program that
// links both Qt Test and Qt Widgets gets a QApplication: there QtTest's mouse and key helpers
// take the application for one (their qApp is QApplication's). Others get a QGuiApplication.
inline QGuiApplication& guiApplication()
{
    if (auto* existing = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return *existing;
#if defined(QT_TESTLIB_LIB) && defined(QT_WIDGETS_LIB)
    using App = QApplication;
#else
    using App = QGuiApplication;
#endif
    // Never destroyed: tearing Qt Quick Controls down from the exit handlers crashes, and the
    // process ends right after anyway.
    static QGuiApplication* app = newQuickTestApplication<App>("VexaQmlTest");
    return *app;
}

// Collects every warning, critical and fatal message of Qt (QML errors and warnings among them)
// while it lives; messages are still passed on to the previous handler.
class QtMessageCatcher {
public:
    QtMessageCatcher()
    {
        QMutexLocker locker(&mutex());
        previous() = qInstallMessageHandler(&handle);
        current() = this;
    }
    ~QtMessageCatcher()
    {
        QMutexLocker locker(&mutex());
        qInstallMessageHandler(previous());
        current() = nullptr;
    }
    QtMessageCatcher(const QtMessageCatcher&) = delete;
    QtMessageCatcher& operator=(const QtMessageCatcher&) = delete;

    QStringList messages() const
    {
        QMutexLocker locker(&mutex());
        return messages_;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            QMutexLocker locker(&mutex());
            if (current() && type != QtDebugMsg && type != QtInfoMsg && !isMachineNote(text))
                current()->messages_.append(text);
        }
        if (QtMessageHandler next = previous())
            next(type, context, text);
    }
    // Notes that are not a view's fault: the test machine has no session runtime folder, and
    // Qt notes that the interface font has no tables for a script it leaves to a fallback font
    // (the spaces and parentheses around an Arabic or Hebrew language name).
    static bool isMachineNote(const QString& text)
    {
        return text.startsWith(QLatin1String("QStandardPaths:")) ||
               text.trimmed().startsWith(QLatin1String("OpenType support missing for"));
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static QtMessageCatcher*& current()
    {
        static QtMessageCatcher* c = nullptr;
        return c;
    }
    QStringList messages_;
};

// A QML scene made with the design module installed: `qml` is a whole document (with its
// imports); its root item is placed in an offscreen window of `size` and rendered.
class QmlScene {
public:
    explicit QmlScene(const QByteArray& qml, QSize size = QSize(400, 300))
    {
        VexaDesign::install(engine_);
        QQmlComponent component(&engine_);
        component.setData(qml, QUrl(QStringLiteral("qrc:/vexa-test/Scene.qml")));
        object_.reset(component.create());
        if (!object_) {
            errors_ = component.errorString();
            return;
        }
        item_ = qobject_cast<QQuickItem*>(object_.get());
        window_.setColor(Qt::black);
        window_.resize(size);
        if (item_) {
            item_->setParentItem(window_.contentItem());
            if (item_->width() <= 0 || item_->height() <= 0)
                item_->setSize(size);
        }
        window_.show();
        QCoreApplication::processEvents();
    }
    ~QmlScene()
    {
        if (item_)
            item_->setParentItem(nullptr);
        object_.reset();
    }

    // Component errors; empty when the scene was made.
    QString errors() const { return errors_; }
    QObject* root() const { return object_.get(); }
    QQuickItem* item() const { return item_; }
    QQuickWindow& window() { return window_; }
    QQmlEngine& engine() { return engine_; }
    // The window as rendered now.
    QImage render()
    {
        QCoreApplication::processEvents();
        return window_.grabWindow();
    }
    // The first object below the root whose objectName is `name`.
    template <typename T = QObject> T* find(const QString& name) const
    {
        return object_ ? object_->findChild<T*>(name) : nullptr;
    }

private:
    struct ApplicationFirst {
        ApplicationFirst() { guiApplication(); }
    } application_;
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QObject> object_;
    QQuickItem* item_ = nullptr;
    QString errors_;
};

} // namespace vexa::test
