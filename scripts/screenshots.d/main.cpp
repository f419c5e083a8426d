// Renders every registered scene offscreen (software scene graph) into PNG files.
// Usage: vexa-screenshots OUTPUT_DIR [FILTER...]; a filter keeps the scenes whose file name
// contains it. Exit status 1 when a scene rendered nothing or Qt warned while it rendered.

#include "VexaScreenshots.h"

#include "Design/VexaDesign.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>

std::vector<VexaScreenshotScene>& vexaScreenshotScenes()
{
    static std::vector<VexaScreenshotScene> scenes;
    return scenes;
}

namespace {

QMutex messagesLock;
QStringList messages; // under messagesLock

void collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    // Not a scene's fault: the machine has no session runtime folder, and Qt notes that the
    // interface font has no tables for a script it leaves to a fallback font (the spaces and
    // parentheses around an Arabic or Hebrew language name).
    if (text.startsWith(QLatin1String("QStandardPaths:")) ||
        text.trimmed().startsWith(QLatin1String("OpenType support missing for")))
        return;
    // Nor is it that the offscreen platform, which has no window manager, cannot pass a
    // window's minimum and maximum size on to one: the studio window asks for its minimum, as
    // it must on a desktop.
    if (text == QLatin1String("This plugin does not support propagateSizeHints()") &&
        QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    QMutexLocker locker(&messagesLock);
    messages.append(text);
}

QStringList takeMessages()
{
    QMutexLocker locker(&messagesLock);
    return std::exchange(messages, {});
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

QImage VexaScreenshotContext::renderQml(const QByteArray& qml, QSize size,
                                        const std::function<void(QQmlEngine&)>& prepare) const
{
    QQmlEngine engine;
    VexaDesign::install(engine);
    if (prepare)
        prepare(engine);
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/vexa-screenshots/Scene.qml")));
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        qWarning("%s", qUtf8Printable(component.errorString()));
        return {};
    }
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        qWarning("the scene's root is not an item");
        return {};
    }
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(size);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(size));
    window.show();
    settle();
    QImage image = window.grabWindow();
    item->setParentItem(nullptr);
    root.reset();
    return image;
}

QImage VexaScreenshotContext::grab(QWidget& widget) const
{
    widget.show();
    settle();
    return widget.grab().toImage();
}

int main(int argc, char** argv)
{
    // A private home: scenes change the language preference and must not touch the user's.
    QTemporaryDir home;
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, home.path().toUtf8() + '/' + name);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vexa-screenshots OUTPUT_DIR [FILTER...]\n");
        return 2;
    }
    const QString outDir = args[1];
    const QStringList filters = args.mid(2);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(outDir));
        return 1;
    }
    qInstallMessageHandler(&collect);

    std::vector<VexaScreenshotScene> scenes = vexaScreenshotScenes();
    std::sort(scenes.begin(), scenes.end(), [](const auto& a, const auto& b) {
        return std::tie(a.area, a.view, a.state) < std::tie(b.area, b.view, b.state);
    });
    QTextStream out(stdout);
    int failures = 0, written = 0;
    for (const VexaScreenshotScene& scene : scenes) {
        QList<VexaLanguage> languages{VexaLanguage::en};
        if (scene.languages == VexaScreenshotLanguages::englishAndTurkish)
            languages.append(VexaLanguage::tr);
        for (VexaLanguage language : languages) {
            QString stem =
                scene.area + QLatin1Char('-') + scene.view + QLatin1Char('-') + scene.state;
            if (language == VexaLanguage::tr)
                stem += QLatin1String("-tr");
            if (!filters.isEmpty() &&
                std::none_of(filters.begin(), filters.end(),
                             [&](const QString& f) { return stem.contains(f); }))
                continue;
            VexaLanguageInfo::setCurrent(language);
            takeMessages();
            const QImage image = scene.render(VexaScreenshotContext{language});
            const QStringList warned = takeMessages();
            const QString path = outDir + QLatin1Char('/') + stem + QLatin1String(".png");
            bool ok = !image.isNull() && image.save(path, "PNG");
            if (ok)
                ++written;
            else
                out << "FAILED " << stem << ": no picture\n";
            for (const QString& line : warned)
                out << "WARNING " << stem << ": " << line << '\n';
            if (!ok || !warned.isEmpty())
                ++failures;
        }
    }
    out << written << " screenshots in " << outDir << '\n';
    out.flush();
    return failures == 0 ? 0 : 1;
}
