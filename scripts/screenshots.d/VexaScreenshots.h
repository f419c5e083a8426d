#pragma once

// Scenes of scripts/screenshots. Each area (design components, window chrome, the app's
// screens...) keeps its scenes in a file of its own under scripts/screenshots.d/scenes/; every
// .cpp there is built into the program, and each scene registers itself:
//
//   #include "VexaScreenshots.h"
//
//   VEXA_SCREENSHOT("design", "glasscard", "default", VexaScreenshotLanguages::englishOnly)
//   {
//       return context.renderQml(R"(
//           import QtQuick
//           import VexaKit.Design
//           GlassCard { ... }
//       )", QSize(320, 180));
//   }
//
// The picture is written to build/screenshots/<area>-<view>-<state>.png, and for scenes whose
// texts differ by language once more in Turkish as <area>-<view>-<state>-tr.png. Before a
// scene runs, the current language (VexaLanguageInfo::current()) is set to the one being shown;
// `context.language` says which. Any Qt warning while a scene renders fails the run.

#include "Localization/VexaLanguage.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

class QQmlEngine;
class QWidget;

enum class VexaScreenshotLanguages { englishOnly, englishAndTurkish };

struct VexaScreenshotContext {
    VexaLanguage language = VexaLanguage::en;
    // Renders a QML document (with its imports) in an offscreen window of `size` points. The
    // engine has the design module installed; `prepare` may add context properties or objects
    // before the document loads.
    QImage renderQml(const QByteArray& qml, QSize size,
                     const std::function<void(QQmlEngine&)>& prepare = {}) const;
    // Shows a widget offscreen at its current size and grabs it.
    QImage grab(QWidget& widget) const;
};

struct VexaScreenshotScene {
    QString area;
    QString view;
    QString state;
    VexaScreenshotLanguages languages;
    std::function<QImage(const VexaScreenshotContext&)> render;
};

std::vector<VexaScreenshotScene>& vexaScreenshotScenes();

struct VexaScreenshotRegistrar {
    explicit VexaScreenshotRegistrar(VexaScreenshotScene scene)
    {
        vexaScreenshotScenes().push_back(std::move(scene));
    }
};

#define VEXA_SCREENSHOT_JOIN2(a, b) a##b
#define VEXA_SCREENSHOT_JOIN(a, b) VEXA_SCREENSHOT_JOIN2(a, b)
#define VEXA_SCREENSHOT(AREA, VIEW, STATE, LANGUAGES)                                              \
    static QImage VEXA_SCREENSHOT_JOIN(vexaScreenshotRender_,                                      \
                                       __LINE__)(const VexaScreenshotContext& context);            \
    static const VexaScreenshotRegistrar VEXA_SCREENSHOT_JOIN(vexaScreenshotRegistrar_, __LINE__)( \
        VexaScreenshotScene{QStringLiteral(AREA), QStringLiteral(VIEW), QStringLiteral(STATE),     \
                            LANGUAGES, &VEXA_SCREENSHOT_JOIN(vexaScreenshotRender_, __LINE__)});   \
    static QImage VEXA_SCREENSHOT_JOIN(vexaScreenshotRender_, __LINE__)(                           \
        [[maybe_unused]] const VexaScreenshotContext& context)
