/*
 * Checks the choice between software and OpenGL rendering with tables of plain inputs instead of a
 * real display. needsProbe tells from the user's settings and the machine whether OpenGL has to be
 * asked for its renderer, choose turns the same Facts, with the renderer name, into a Renderer,
 * and clientBufferIntegration derives a further setting from that Renderer. The tables pin the
 * precedence: a backend the user names comes first, then a missing graphics device or a remote
 * display, then the renderer name.
 */
#include "App/DiskRendererChoice.h"

#include <gtest/gtest.h>
#include <utility>

using namespace Qt::StringLiterals;
using DiskRendererChoice::Renderer;

namespace {

// Facts is filled by position: the user's backend, the user's rhi, the OpenGL renderer name,
// whether there is a graphics device, whether the display is remote. Rows that stop after the name
// rely on the defaults of the last two, which have to stand for a device and a local display, or
// the hardware names would not give openGL.
struct Case {
    const char* what;
    DiskRendererChoice::Facts facts;
    Renderer expected;
};

} // namespace

TEST(DiskRendererChoice, SoftwareWhereOpenGLIsOnlyMesasRasterizerUserBackendWins)
{
    // A missing renderer name and one of only spaces both lead to software. LLVM in a name is not
    // enough for that: the AMD and SVGA3D rows contain it and still expect openGL.
    const Case cases[] = {
        // GL_RENDERER texts as Mesa and the hardware drivers report them.
        {"llvmpipe", {{}, {}, u"llvmpipe (LLVM 15.0.6, 256 bits)"_s}, Renderer::software},
        {"softpipe", {{}, {}, u"softpipe"_s}, Renderer::software},
        {"swrast", {{}, {}, u"Mesa swrast"_s}, Renderer::software},
        {"classic swrast", {{}, {}, u"Software Rasterizer"_s}, Renderer::software},
        {"upper case", {{}, {}, u"LLVMPIPE"_s}, Renderer::software},
        {"no context", {{}, {}, std::nullopt}, Renderer::software},
        {"empty renderer", {{}, {}, u"  "_s}, Renderer::software},
        {"intel", {{}, {}, u"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"_s}, Renderer::openGL},
        {"amd",
         {{}, {}, u"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"_s},
         Renderer::openGL},
        {"nvidia", {{}, {}, u"NVIDIA GeForce GTX 1080/PCIe/SSE2"_s}, Renderer::openGL},
        {"vmware host gpu", {{}, {}, u"SVGA3D; build: RELEASE;  LLVM;"_s}, Renderer::openGL},
        {"virgl", {{}, {}, u"virgl (Mesa Intel(R) Xe Graphics)"_s}, Renderer::openGL},
        // A backend the user names is followed, whatever the probe found; software is the
        // app's own software choice (no OpenGL stack loaded for it).
        {"user software",
         {u"software"_s, {}, u"NVIDIA GeForce GTX 1080/PCIe/SSE2"_s},
         Renderer::software},
        {"user software, spaced upper case",
         {u" Software "_s, {}, std::nullopt},
         Renderer::software},
        {"user software beside an rhi",
         {u"software"_s, u"opengl"_s, std::nullopt},
         Renderer::software},
        {"user other backend", {u"rhi"_s, {}, std::nullopt}, Renderer::asTheUserSet},
        {"user rhi",
         {{}, u"opengl"_s, u"llvmpipe (LLVM 15.0.6, 256 bits)"_s},
         Renderer::asTheUserSet},
        {"user rhi no gl", {{}, u"vulkan"_s, std::nullopt}, Renderer::asTheUserSet},
        {"blank user value",
         {u" "_s, {}, u"llvmpipe (LLVM 15.0.6, 256 bits)"_s},
         Renderer::software},
        // No graphics device or a display over the network: no hardware OpenGL to find, even
        // where a stale or indirect renderer name says otherwise; a named backend still wins.
        {"no graphics device", {{}, {}, std::nullopt, false, false}, Renderer::software},
        {"no graphics device, hardware name",
         {{}, {}, u"NVIDIA GeForce GTX 1080/PCIe/SSE2"_s, false, false},
         Renderer::software},
        {"remote display",
         {{}, {}, u"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"_s, true, true},
         Renderer::software},
        {"no graphics device, user backend",
         {{}, u"opengl"_s, std::nullopt, false, true},
         Renderer::asTheUserSet},
    };
    // EXPECT lets the remaining rows run after one fails, and the row's label tells which it was.
    for (const Case& c : cases)
        EXPECT_EQ(DiskRendererChoice::choose(c.facts), c.expected) << c.what;
}

TEST(DiskRendererChoice, ProbesOnlyWhereNothingElseDecides)
{
    struct ProbeCase {
        const char* what;
        DiskRendererChoice::Facts facts;
        bool probes;
    };
    // The renderer is nullopt in each row, as the question comes before a probe. The first row
    // alone has a device, a local display and no user setting, so it alone expects one.
    const ProbeCase cases[] = {
        {"graphics device, local display", {{}, {}, std::nullopt, true, false}, true},
        {"no graphics device", {{}, {}, std::nullopt, false, false}, false},
        {"remote display", {{}, {}, std::nullopt, true, true}, false},
        {"user backend", {u"software"_s, {}, std::nullopt, true, false}, false},
        {"user rhi backend", {{}, u"opengl"_s, std::nullopt, true, false}, false},
    };
    for (const ProbeCase& c : cases)
        EXPECT_EQ(DiskRendererChoice::needsProbe(c.facts), c.probes) << c.what;
}

TEST(DiskRendererChoice, RemoteDisplayIsOneNamingAHost)
{
    // The part before the display number decides: empty or unix is local, a host is remote.
    // localhost:10.0 is remote too, because SSH forwarding gives its displays such names.
    const std::pair<QString, bool> cases[] = {
        {u":0"_s, false},
        {u":1.0"_s, false},
        {u"unix:0"_s, false},
        {{}, false},
        {u"localhost:10.0"_s, true},
        {u"build-server:0"_s, true},
        {u"192.168.1.20:0.0"_s, true},
        {u"[::1]:0"_s, true},
    };
    for (const auto& [display, remote] : cases)
        EXPECT_EQ(DiskRendererChoice::isRemoteDisplay(display), remote) << qPrintable(display);
}

// Rendering in software, the app loads no EGL client-buffer integration (Mesa's EGL and LLVM)
// whatever the desktop: where the compositor draws no frames, the app frames its dialogs
// itself.
TEST(DiskRendererChoice, SoftwareRenderingLoadsNoEGLClientBufferIntegrationUnlessTheUserNamesOne)
{
    struct Case {
        const char* what;
        Renderer renderer;
        QByteArray userSetting;
        // Empty means that the function gives no value of its own, as where the user already names
        // an integration.
        QByteArray expected;
    };
    const Case cases[] = {
        {"software", Renderer::software, {}, "none"},
        {"software, the user's integration", Renderer::software, "wayland-egl", {}},
        {"OpenGL", Renderer::openGL, {}, {}},
        {"as the user set", Renderer::asTheUserSet, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskRendererChoice::clientBufferIntegration(c.renderer, c.userSetting),
                  c.expected)
            << c.what;
}
