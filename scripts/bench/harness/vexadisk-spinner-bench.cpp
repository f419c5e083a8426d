// CPU taken while a busy spinner shows, for scripts/bench/app-start.sh: a window the studio's
// size (a QMainWindow hosting a QQuickWidget, as the app does) with one of the kit's spinners
// in a card, under whatever renderer the environment picks (QT_QUICK_BACKEND=software, or
// QSG_RHI_BACKEND=opengl with Mesa's llvmpipe). Prints the renderer and the CPU share over
// `seconds` after a short settling time, as one JSON line. With "closed" the window is closed
// once shown (the spinner keeps running in the scene), which should then cost nothing.
//   vexadisk-spinner-bench [seconds] [closed]
#include "App/DiskRendererChoice.h"
#include "Views/DiskViews.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryFile>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const char* const scene = R"(
import QtQuick
import VexaKit.Design

Rectangle {
    color: Theme.surface1
    Spinner { anchors.centerIn: parent; running: true; size: Theme.pt(16) }
}
)";

} // namespace

int main(int argc, char** argv)
{
    auto probe = DiskRendererChoice::Probe::start(argc, argv);
    QApplication application(argc, argv);
    DiskRendererChoice::apply(DiskRendererChoice::choose(probe.finish()));
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    QApplication::setQuitOnLastWindowClosed(false);

    QMainWindow window;
    auto* content = new QQuickWidget;
    DiskViews::install(*content->engine());
    content->setResizeMode(QQuickWidget::SizeRootObjectToView);
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/spinner-XXXXXX.qml"));
    if (!file.open() || file.write(scene) < 0 || !file.flush())
        return 1;
    content->setSource(QUrl::fromLocalFile(file.fileName()));
    if (content->status() != QQuickWidget::Ready) {
        for (const QQmlError& error : content->errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    window.setCentralWidget(content);
    window.resize(1100, 720);
    window.show();

    double start = 0;
    const bool closed = argc > 2 && QByteArray(argv[2]) == "closed";
    QTimer::singleShot(1000, [&] {
        if (closed)
            window.close();
    });
    QTimer::singleShot(2000, [&] { start = cpuSeconds(); });
    QTimer::singleShot(2000 + seconds * 1000, [&] {
        const double used = cpuSeconds() - start;
        const auto api = content->quickWindow()->rendererInterface()->graphicsApi();
        QJsonObject result{
            {"renderer", api == QSGRendererInterface::Software ? "software" : "opengl"},
            {"seconds", seconds},
            {"window", closed ? "closed" : "open"},
            {"cpu", used / seconds}};
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
        application.quit();
    });
    return application.exec();
}
