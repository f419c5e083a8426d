// VexaDisk, the desktop app: one process per user session. A later launch hands its files and
// URLs (or, with none, a reopen) to the running process and ends.
#include "App/DiskPlatformChoice.h"
#include "App/DiskRendererChoice.h"
#include "App/DiskStartMemory.h"
#include "App/DiskTerminationSignals.h"
#include "App/DiskWindowIcon.h"
#include "App/VexaDiskAppDelegate.h"
#include "Design/Window/VexaAppActivationDelegate.h"
#include "System/VexaSingleInstance.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaPathBytes.h"

#include <QApplication>
#include <QDir>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// How long quitting waits for the thread pool's workers once their tools were ended.
constexpr int kQuitWaitMs = 2000;

QtMessageHandler qtDefaultHandler = nullptr;

// Qt's notes go to standard error as before, except the font note Qt prints when the interface
// font has no tables for a script it then draws with a fallback font (the names of the
// language menu): it is no fault, yet it would be printed on every start.
void filterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg &&
        text.trimmed().startsWith(QLatin1String("OpenType support missing for")))
        return;
    // Rendering in software, the app asks Qt's Wayland plugin for no client-buffer integration
    // by a name that has none; the plugin notes that it found none, as asked.
    if (type == QtWarningMsg &&
        (text.startsWith(QLatin1String("Failed to load client buffer integration: \"none\"")) ||
         text.startsWith(QLatin1String("Available client buffer integrations:"))))
        return;
    if (qtDefaultHandler)
        qtDefaultHandler(type, context, text);
}

} // namespace

int main(int argc, char** argv)
{
    // The window's memory, allocated in the first second, in large pages where the kernel
    // offers them; given back to the allocator's usual ways once the start is over.
    DiskStartMemory::reserve();
    // Wayland first where the session has it, else X11; without a plugin that can reach a
    // display, one line says what is missing (Qt itself would abort).
    if (!DiskPlatformChoice::apply())
        return 1;
    // The renderer is chosen beside the application's own start (an OpenGL probe, where one is
    // needed); the choice is awaited only right before the first Qt Quick view is made. The probe
    // is a child process of its own: it starts before this process has threads (the session
    // bus's).
    DiskRendererChoice::begin(argc, argv);

    // A later launch hands its request over before the application object exists: it never
    // connects to the window system, so it ends holding nothing but the activation token it may
    // ask the compositor for (on a connection of its own, closed once the token is there).
    // Its arguments are taken as they are (Qt has not yet taken out options of its own, such as
    // -platform, which no desktop entry passes).
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << detail::decodeUtf8Losslessly(argv[i], qsizetype(std::strlen(argv[i])));
    VexaSingleInstance instance;
    const VexaBundle& bundle = VexaBundle::main();
    const QString busName = VexaSingleInstance::busName(bundle.bundleIdentifier(), u"VexaDisk"_s);
    if (instance.claim(busName,
                       VexaSingleInstance::urlsFromArguments(arguments, QDir::currentPath())) ==
        VexaSingleInstance::Role::secondary)
        return 0;

    qtDefaultHandler = qInstallMessageHandler(filterQtMessages);
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"VexaDisk"_s);
    QGuiApplication::setDesktopFileName(u"com.corvanton.vexadisk"_s);
    QApplication::setQuitOnLastWindowClosed(
        VexaDiskAppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    DiskRendererChoice::settleOnAnswer();
    const QStringList urls = VexaSingleInstance::urlsFromArguments(
        QCoreApplication::arguments().mid(1), QDir::currentPath());

    // Work reaches the global pool in bursts (a scan, a refresh); between them its threads end
    // after two seconds instead of Qt's thirty, so an idle app keeps none. Qt also cuts large
    // image conversions of the window's frames into one task per thread of this pool: without a
    // bound every frame drawn while disks come and go would keep one thread per processor alive.
    // Four leave room for the app's own work beside the frames, and keep the app at eight
    // threads at most while it draws (the GUI thread, the X event reader, D-Bus and the QML
    // loader besides).
    QThreadPool::globalInstance()->setExpiryTimeout(2000);
    QThreadPool::globalInstance()->setMaxThreadCount(4);

    QApplication::setWindowIcon(DiskWindowIcon::fromThemeFolder(
        bundle.resourcesPath() + u"/icons/hicolor"_s, u"com.corvanton.vexadisk.png"_s));
    static std::unique_ptr<VexaDiskAppDelegate> strongDelegate;
    strongDelegate = std::make_unique<VexaDiskAppDelegate>();
    VexaDiskAppDelegate* delegate = strongDelegate.get();

    // A later launch's token comes right before its request, and goes with it.
    QObject::connect(&instance, &VexaSingleInstance::activationTokenReceived, delegate,
                     &VexaDiskAppDelegate::setActivationToken);
    QObject::connect(&instance, &VexaSingleInstance::reopenRequested, delegate, [delegate] {
        delegate->applicationShouldHandleReopen(VexaAppActivationDelegate::hasVisibleWindows());
        delegate->setActivationToken({});
    });
    QObject::connect(&instance, &VexaSingleInstance::openRequested, delegate,
                     [delegate](const QStringList& requested) {
                         delegate->applicationOpenURLs(requested);
                         delegate->setActivationToken({});
                     });
    QObject::connect(&instance, &VexaSingleInstance::actionRequested, delegate,
                     [delegate] { delegate->setActivationToken({}); });
    DiskTerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &DiskTerminationSignals::terminationRequested,
                     &application, &QCoreApplication::quit);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, delegate,
                     &VexaDiskAppDelegate::applicationWillTerminate);

    // Launching finishes once the event loop runs; the files and URLs of this launch follow.
    QTimer::singleShot(0, delegate, [delegate, urls] {
        delegate->applicationDidFinishLaunching();
        if (!urls.isEmpty())
            delegate->applicationOpenURLs(urls, VexaDiskAppDelegate::OpenedBy::launch);
    });
    QTimer::singleShot(5000, [] { DiskStartMemory::release(); });
    const int exitCode = application.exec();
    instance.release();
    // The quit steps ended every tool that ran. A worker still in the kernel on behalf of one
    // (a tool that cannot end while its disk or file system does not answer, a look at such a
    // path) is not waited for beyond a short bound: settings and the log are written as they
    // change, so nothing is left to flush but standard output and error, and the process ends
    // without the thread pool's own wait at exit.
    if (!QThreadPool::globalInstance()->waitForDone(kQuitWaitMs)) {
        VexaAppLogger::shared(u"VexaDisk"_s)
            .warn(u"Quit without waiting for work on a disk or file system that does not answer"_s,
                  u"lifecycle"_s);
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    strongDelegate.reset();
    return exitCode;
}
