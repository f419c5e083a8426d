#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

// Which scene graph renders the app's Qt Quick views. Where OpenGL is only Mesa's software
// rasteriser (a VM, a remote desktop, Xvfb) Qt Quick's own software renderer draws the same
// views with a fraction of the memory, threads and CPU; where a graphics card drives OpenGL,
// OpenGL stays. A backend the user names in QT_QUICK_BACKEND or QSG_RHI_BACKEND wins.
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
};

// True for the renderer names of Mesa's software drivers (llvmpipe, softpipe, swrast).
bool isSoftwareRasterizer(const QString& glRenderer);
Renderer choose(const Facts& facts);

// Facts of this process's environment, without the GL probe.
Facts environmentFacts();

// The GL probe runs in a child process forked before the application object exists, so that
// the OpenGL driver (Mesa's LLVM among it) never loads into the app when it would go unused,
// and so that the probe overlaps the app's own start.
class Probe {
public:
    // Forks the probe unless the user named a backend. Call first thing in main().
    static Probe start(int argc, char** argv);
    Probe(Probe&& other) noexcept;
    Probe& operator=(Probe&&) = delete;
    ~Probe();

    // The facts with the probe's answer (waits for it, at most a few seconds).
    Facts finish();

private:
    Probe() = default;
    pid_t child_ = -1;
    int readEnd_ = -1;
};

// Sets Qt Quick's graphics API for the choice; before the first Qt Quick window exists.
void apply(Renderer renderer);

} // namespace DiskRendererChoice
