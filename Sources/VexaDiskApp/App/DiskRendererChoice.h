#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

// Which scene graph renders the app's Qt Quick views. Where OpenGL is only Mesa's software
// rasteriser (a VM, a remote desktop, Xvfb) Qt Quick's own software renderer draws the same
// views with a fraction of the memory, threads and CPU; where a graphics card drives OpenGL,
// OpenGL stays. A backend the user names in QT_QUICK_BACKEND or QSG_RHI_BACKEND wins.
//
// What can be told without OpenGL is told first: with no graphics device node or on a display
// reached over the network there is no hardware OpenGL to find, and no probe runs. Otherwise a
// probe child asks OpenGL itself while the app starts; its answer is awaited only when the
// first Qt Quick view is made.
namespace DiskRendererChoice {

enum class Renderer {
    asTheUserSet, // QT_QUICK_BACKEND or QSG_RHI_BACKEND names one: Qt follows it
    openGL,       // hardware OpenGL: Qt's default
    software,     // Qt Quick's software renderer
};

struct Facts {
    QString quickBackend; // QT_QUICK_BACKEND
    QString rhiBackend;   // QSG_RHI_BACKEND
    // GL_RENDERER of a context on this display; none when no context could be made.
    std::optional<QString> glRenderer;
    // A DRM render node (/dev/dri/renderD*) or NVIDIA's control device exists: without either,
    // no graphics card can drive OpenGL here.
    bool hasGraphicsDevice = true;
    // The X display is reached over the network (ssh -X, a remote X server): OpenGL there is
    // indirect at best.
    bool remoteDisplay = false;
};

// True for the renderer names of Mesa's software drivers (llvmpipe, softpipe, swrast).
bool isSoftwareRasterizer(const QString& glRenderer);
// True for a DISPLAY value naming a host ("localhost:10.0", "server:0"), false for a local
// display (":0", "unix:0") or none.
bool isRemoteDisplay(const QString& display);
// Whether the choice waits for the GL probe: only when nothing else decides it.
bool needsProbe(const Facts& facts);
Renderer choose(const Facts& facts);

// Facts of this process's environment, without the GL probe.
Facts environmentFacts();

// The GL probe runs in a child process forked before the application object exists, so that
// the OpenGL driver (Mesa's LLVM among it) never loads into the app when it would go unused,
// and so that the probe overlaps the app's own start.
class Probe {
public:
    // Forks the probe when the environment's facts leave the choice open (needsProbe).
    // Call first thing in main().
    static Probe start(int argc, char** argv);
    Probe(Probe&& other) noexcept;
    Probe& operator=(Probe&&) = delete;
    ~Probe();

    // The facts with the probe's answer (waits for it until a few seconds after the start at
    // the most; a probe that has not answered by then is taken to have found no OpenGL).
    Facts finish();
    // The pipe the answer arrives on; -1 when no probe runs.
    int answerDescriptor() const { return readEnd_; }

private:
    Probe() = default;
    pid_t child_ = -1;
    int readEnd_ = -1;
    qint64 startedMs_ = 0; // CLOCK_MONOTONIC
};

// Sets Qt Quick's graphics API for the choice; before the first Qt Quick window exists. With
// the software renderer, Qt's Wayland plugin is also kept from loading an EGL client-buffer
// integration (Mesa's EGL and LLVM, some 45 MiB), unless the user names one in
// QT_WAYLAND_CLIENT_BUFFER_INTEGRATION. Without one the plugin draws no window's title bar: on
// a compositor that draws none either (GNOME Shell) the app frames its dialogs itself
// (DiskDialogFrame), as the studio draws its own.
void apply(Renderer renderer);

// The value for QT_WAYLAND_CLIENT_BUFFER_INTEGRATION with `renderer`, given the user's own
// (`userSetting`): none to set when the user set one or OpenGL may render.
QByteArray clientBufferIntegration(Renderer renderer, const QByteArray& userSetting);

// Whether the app's windows on this desktop have a title bar only if the app (or Qt) draws one:
// the app runs on Wayland (once its application object exists, else the first platform
// QT_QPA_PLATFORM names) and the compositor draws none.
bool clientFramesWindows();

// The app's one choice. `begin` starts it first thing in main() (forking the probe if one is
// needed); `settle` applies it, waiting for the probe's answer if it is still out, and is called
// right before the first Qt Quick view is made (later calls, and calls without `begin`, do
// nothing); `settleOnAnswer` settles as soon as the probe answers (or its time is up), on the
// event loop, so that a start without any view (in the tray only) leaves no probe child behind.
void begin(int argc, char** argv);
void settle();
void settleOnAnswer();

} // namespace DiskRendererChoice
