#include "App/DiskRendererChoice.h"

#include "Platform/DiskDialogFrame.h"
#include "Platform/DiskWaylandCompositor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace DiskRendererChoice {

namespace {

// Long enough for a cold driver load on a busy machine; a probe that takes longer is treated
// as having found no OpenGL.
constexpr int probeTimeoutMs = 5000;

// The child's whole life: a context on the display the app will use, its GL_RENDERER written
// to `fd`, then gone without running the parent's exit handlers.
[[noreturn]] void runProbeChild(int fd, int argc, char** argv)
{
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0)
        ::dup2(devNull, STDERR_FILENO); // the probe's notes are not the app's
    QByteArray renderer;
    {
        QGuiApplication application(argc, argv);
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (context.create() && context.makeCurrent(&surface)) {
            if (const auto* text = context.functions()->glGetString(GL_RENDERER))
                renderer = QByteArray(reinterpret_cast<const char*>(text));
            context.doneCurrent();
        }
        renderer.prepend(context.isValid() ? "1" : "0");
        const char* data = renderer.constData();
        qsizetype left = renderer.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            data += written;
            left -= written;
        }
    }
    ::_exit(0);
}

// Whether /dev/dri holds a render node or NVIDIA's control device exists.
bool graphicsDeviceExists()
{
    if (::access("/dev/nvidiactl", F_OK) == 0)
        return true;
    DIR* dri = ::opendir("/dev/dri");
    if (!dri)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dri)) {
        if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dri);
    return found;
}

// The app's choice in progress: the probe, if one runs, until the choice is applied.
struct Pending {
    std::optional<Probe> probe;
    QPointer<QSocketNotifier> answerWatch; // settleOnAnswer's, while it waits
    bool begun = false;
    bool settled = false;
    bool setClientBufferIntegration = false; // the app set the variable below, not the user
};

constexpr char clientBufferVariable[] = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";

Pending& pending()
{
    static Pending state;
    return state;
}

} // namespace

bool isSoftwareRasterizer(const QString& glRenderer)
{
    static const QString names[] = {u"llvmpipe"_s, u"softpipe"_s, u"swrast"_s,
                                    u"software rasterizer"_s};
    for (const QString& name : names) {
        if (glRenderer.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isRemoteDisplay(const QString& display)
{
    // [host]:display[.screen]; "unix" names the local socket.
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    const QString host = display.left(colon).trimmed();
    return !host.isEmpty() && host != u"unix"_s;
}

namespace {

bool userNamedBackend(const Facts& facts)
{
    return !facts.quickBackend.trimmed().isEmpty() || !facts.rhiBackend.trimmed().isEmpty();
}

bool openGLIsOutOfReach(const Facts& facts)
{
    return !facts.hasGraphicsDevice || facts.remoteDisplay;
}

} // namespace

bool needsProbe(const Facts& facts)
{
    return !userNamedBackend(facts) && !openGLIsOutOfReach(facts);
}

Renderer choose(const Facts& facts)
{
    // The software renderer the user asks for is the app's own software choice, which also
    // keeps the unused OpenGL stack out of the process.
    if (facts.quickBackend.trimmed().compare(u"software"_s, Qt::CaseInsensitive) == 0)
        return Renderer::software;
    if (userNamedBackend(facts))
        return Renderer::asTheUserSet;
    if (openGLIsOutOfReach(facts))
        return Renderer::software;
    if (!facts.glRenderer || facts.glRenderer->trimmed().isEmpty() ||
        isSoftwareRasterizer(*facts.glRenderer))
        return Renderer::software;
    return Renderer::openGL;
}

Facts environmentFacts()
{
    Facts facts{qEnvironmentVariable("QT_QUICK_BACKEND"), qEnvironmentVariable("QSG_RHI_BACKEND"),
                std::nullopt};
    if (userNamedBackend(facts))
        return facts;
    facts.hasGraphicsDevice = graphicsDeviceExists();
    facts.remoteDisplay = isRemoteDisplay(qEnvironmentVariable("DISPLAY"));
    return facts;
}

Probe Probe::start(int argc, char** argv)
{
    Probe probe;
    if (!needsProbe(environmentFacts()))
        return probe;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return probe;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        runProbeChild(fds[1], argc, argv);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return probe;
    }
    probe.child_ = pid;
    probe.readEnd_ = fds[0];
    probe.startedMs_ = QDeadlineTimer::current().deadline();
    return probe;
}

Probe::Probe(Probe&& other) noexcept
    : child_(std::exchange(other.child_, -1)), readEnd_(std::exchange(other.readEnd_, -1)),
      startedMs_(other.startedMs_)
{
}

Probe::~Probe()
{
    if (readEnd_ >= 0)
        ::close(readEnd_);
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

Facts Probe::finish()
{
    Facts facts = environmentFacts();
    if (readEnd_ < 0)
        return facts;
    QByteArray answer;
    bool ended = false;
    QDeadlineTimer deadline;
    deadline.setDeadline(startedMs_ + probeTimeoutMs);
    while (!ended && !deadline.hasExpired()) {
        pollfd waitFor{readEnd_, POLLIN, 0};
        const int ready = ::poll(&waitFor, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[256];
        const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            ended = true;
        else
            answer.append(buffer, got);
    }
    ::close(readEnd_);
    readEnd_ = -1;
    // The child has written everything once the pipe ends; it is killed if it has not.
    if (!ended)
        ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    if (ended && answer.startsWith('1'))
        facts.glRenderer = QString::fromUtf8(answer.mid(1));
    return facts;
}

QByteArray clientBufferIntegration(Renderer renderer, const QByteArray& userSetting)
{
    if (renderer != Renderer::software || !userSetting.isEmpty())
        return {};
    // No integration of that name exists: Qt's Wayland plugin then loads none, and windows
    // share their frames with the compositor through shared memory.
    return "none";
}

bool clientFramesWindows()
{
    const QString platform =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            ? QGuiApplication::platformName()
            : qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0).section(u':', 0, 0);
    return platform.trimmed().startsWith(u"wayland"_s) &&
           !DiskWaylandCompositor::drawsDecorations();
}

namespace {

// Keeps Qt's Wayland plugin from loading an EGL client-buffer integration; the plugin reads
// the variable when its first window (or an OpenGL question) needs one.
void leaveOutClientBufferIntegration(Renderer renderer)
{
    Pending& state = pending();
    const QByteArray value = clientBufferIntegration(renderer, qgetenv(clientBufferVariable));
    if (value.isEmpty())
        return;
    qputenv(clientBufferVariable, value);
    state.setClientBufferIntegration = true;
}

// Once the application exists, makes the Wayland plugin read the variable now and takes it
// out of the environment again, so that no program the app starts inherits it. True when the
// plugin has loaded no integration for it.
bool settleClientBufferIntegration()
{
    Pending& state = pending();
    if (!state.setClientBufferIntegration ||
        !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const bool wayland = QGuiApplication::platformName().startsWith(u"wayland"_s);
    if (wayland)
        QOpenGLContext::supportsThreadedOpenGL();
    qunsetenv(clientBufferVariable);
    state.setClientBufferIntegration = false;
    return wayland;
}

} // namespace

void apply(Renderer renderer)
{
    switch (renderer) {
    case Renderer::software:
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        leaveOutClientBufferIntegration(renderer);
        // Without an integration Qt's Wayland plugin frames no window: where the compositor
        // draws no frames either, the app frames its dialogs itself.
        if (settleClientBufferIntegration() && clientFramesWindows())
            DiskDialogFrame::frameDialogs();
        break;
    case Renderer::openGL:
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        break;
    case Renderer::asTheUserSet:
        break;
    }
}

void begin(int argc, char** argv)
{
    Pending& state = pending();
    if (state.begun)
        return;
    state.begun = true;
    state.probe.emplace(Probe::start(argc, argv));
    // Where the choice is plain without the probe, the Wayland plugin learns it before the
    // application object exists.
    const Facts facts = environmentFacts();
    if (!needsProbe(facts))
        leaveOutClientBufferIntegration(choose(facts));
}

void settle()
{
    Pending& state = pending();
    if (!state.begun || state.settled)
        return;
    state.settled = true;
    // The answer's descriptor closes below: its watch goes first.
    if (state.answerWatch) {
        state.answerWatch->setEnabled(false);
        state.answerWatch->deleteLater();
    }
    apply(choose(state.probe->finish()));
    state.probe.reset();
}

void settleOnAnswer()
{
    Pending& state = pending();
    if (!state.begun || state.settled || !QCoreApplication::instance())
        return;
    const int descriptor = state.probe->answerDescriptor();
    if (descriptor < 0) {
        settle();
        return;
    }
    if (state.answerWatch)
        return;
    state.answerWatch =
        new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(state.answerWatch, &QSocketNotifier::activated, [] { settle(); });
    // A probe that never answers is ended once its time is up.
    QTimer::singleShot(probeTimeoutMs, state.answerWatch, [] { settle(); });
}

} // namespace DiskRendererChoice
