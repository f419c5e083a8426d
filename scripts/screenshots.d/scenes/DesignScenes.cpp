// Scenes of the kit's design components (Sources/VexaKit/Design).

#include "VexaScreenshots.h"

#include "Design/Symbols/VexaSymbolRegistry.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace {

// A QML document showing `body` centred on the ground background.
QByteArray onGround(const QByteArray& body)
{
    return "import QtQuick\nimport QtQuick.Controls.Basic\nimport VexaKit.Design\n"
           "GroundBackground {\n" +
           body + "\n}\n";
}

} // namespace

VEXA_SCREENSHOT("design", "symbols", "all", VexaScreenshotLanguages::englishOnly)
{
    const QStringList names = VexaSymbols::names();
    const int columns = 4, rows = int((names.size() + columns - 1) / columns);
    return context.renderQml(R"(
        import QtQuick
        import VexaKit.Design
        Rectangle {
            color: Theme.groundBottomRight
            Grid {
                x: 8; y: 8
                columns: 4
                columnSpacing: 8; rowSpacing: 6
                Repeater {
                    model: symbolNames
                    Row {
                        spacing: 6
                        width: 232
                        Symbol { name: modelData; size: 20; color: Theme.textPrimary }
                        Text {
                            width: 206
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.textSecondary
                            font: Theme.font(10.5)
                        }
                    }
                }
            }
        }
    )",
                             QSize(8 + columns * 240, 8 + rows * 26 + 8), [&](QQmlEngine& engine) {
                                 engine.rootContext()->setContextProperty(
                                     QStringLiteral("symbolNames"), names);
                             });
}
