// The lock resolver's screen over a real scan, with an event-loop latency probe: how long the
// GUI thread stays away from its event loop while a scan of `path` runs and its result is
// shown (the list appears, then its first process is expanded). Each part lasts until the
// window has drawn a frame of it and a while after.
//
//   vexadisk-lock-stall-bench <path> [runs (3)]
//
// Prints one JSON object: records, maxStallMs (the longest gap beyond the probe's 2 ms tick,
// over all runs), stallsOver50ms, the longest gap of each part (scanMaxMs while lsof runs and
// the list is built, showMaxMs for taking the list over and drawing it, expandMaxMs for
// opening the first process), idleMaxMs (the same probe over as long a time with nothing to
// do: what the machine's load alone costs), msUntilShown (median, lsof included),
// rssBeforeMiB, rssAfterMiB (after the last run's list is shown). With
// VEXA_STALL_BENCH_TRACE set, each run's parts so far go to standard error.
#include "ViewModels/DiskStudioViewModel.h"
#include "Views/DiskViews.h"
#include "Views/Studio/StudioScreensModel.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void spin(int milliseconds)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vexadisk-lock-stall-bench <path> [runs]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    DiskStudioViewModel vm;
    StudioScreensModel screens(&vm);
    QQmlEngine engine;
    DiskViews::install(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("benchViewModel"), &vm);
    engine.rootContext()->setContextProperty(QStringLiteral("benchScreens"), &screens);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport VexaDisk.Views\nLockResolverView { anchors.fill: "
                      "parent; viewModel: benchViewModel; screens: benchScreens }",
                      QUrl(QStringLiteral("qrc:/vexa-bench/Locks.qml")));
    std::unique_ptr<QObject> view(component.create());
    auto* item = qobject_cast<QQuickItem*>(view.get());
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    // The window makes what the views make asynchronously between its frames, as the app's
    // Qt Quick widget does.
    engine.setIncubationController(window.incubationController());
    window.resize(1280, 820);
    item->setParentItem(window.contentItem());
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    // Until a frame has been drawn since `since` frames (at most 2 s).
    const auto waitForFrame = [&](int since) {
        QElapsedTimer waited;
        waited.start();
        while (frames == since && waited.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    window.show();
    spin(500);

    // The probe: a 2 ms tick; any longer gap is time the GUI thread spent elsewhere.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    double maxStall = 0;
    int stallsOver50 = 0;
    bool measuring = false;
    double* partMax = nullptr; // the part the probe measures now
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const double stall = double(now - last - 2);
        last = now;
        if (!measuring)
            return;
        maxStall = std::max(maxStall, stall);
        if (partMax)
            *partMax = std::max(*partMax, stall);
        if (stall > 50)
            ++stallsOver50;
    });
    probe.start();

    const double rssBefore = rssMiB();
    std::vector<double> untilShown;
    int records = 0;
    double scanMax = 0, showMax = 0, expandMax = 0, idleMax = 0;
    QElapsedTimer measured;
    measured.start();
    for (int run = 0; run < runs; ++run) {
        vm.setLockTargetPath(QString());
        vm.scanLocksForTarget();
        spin(300);
        measuring = true;
        QElapsedTimer shown;
        shown.start();
        partMax = &scanMax;
        // The list is taken over in the same turn of the event loop that ends the scan.
        QObject::connect(
            vm.lockProcessModel(), &QAbstractItemModel::modelAboutToBeReset, &probe,
            [&] { partMax = &showMax; }, Qt::SingleShotConnection);
        vm.inspectLocks(path);
        while (vm.isScanningLocks())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        partMax = &showMax;
        // The frame with the list, and the rows made ahead of the scroll in the next ones: a
        // frame may come late in a short wait, and its stall is then counted to the next part.
        waitForFrame(frames);
        untilShown.push_back(double(shown.elapsed()));
        spin(300);
        // Files on demand: the first process opened (or closed again: the list keeps it open).
        partMax = &expandMax;
        const int framesBeforeExpand = frames;
        QMetaObject::invokeMethod(vm.lockProcessModel(), "toggleExpanded", Q_ARG(int, 0));
        waitForFrame(framesBeforeExpand);
        spin(500);
        partMax = nullptr;
        measuring = false;
        if (qEnvironmentVariableIsSet("VEXA_STALL_BENCH_TRACE"))
            std::fprintf(stderr, "run %d: scan %.0f show %.0f expand %.0f\n", run, scanMax, showMax,
                         expandMax);
        records = int(vm.lockProcesses().size());
    }
    const double rssAfter = rssMiB();
    // The same probe with nothing to do, for as long as the runs took.
    const qint64 busyMs = measured.elapsed();
    const double runsMax = maxStall;
    const int runsOver50 = stallsOver50;
    measuring = true;
    partMax = &idleMax;
    spin(int(std::min<qint64>(busyMs, 20000)));
    measuring = false;
    maxStall = runsMax;
    stallsOver50 = runsOver50;
    std::sort(untilShown.begin(), untilShown.end());
    const QJsonObject result{{QStringLiteral("records"), records},
                             {QStringLiteral("runs"), runs},
                             {QStringLiteral("maxStallMs"), maxStall},
                             {QStringLiteral("stallsOver50ms"), stallsOver50},
                             {QStringLiteral("scanMaxMs"), scanMax},
                             {QStringLiteral("showMaxMs"), showMax},
                             {QStringLiteral("expandMaxMs"), expandMax},
                             {QStringLiteral("idleMaxMs"), idleMax},
                             {QStringLiteral("msUntilShown"), untilShown[untilShown.size() / 2]},
                             {QStringLiteral("rssBeforeMiB"), rssBefore},
                             {QStringLiteral("rssAfterMiB"), rssAfter}};
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    item->setParentItem(nullptr);
    view.reset();
    return 0;
}
