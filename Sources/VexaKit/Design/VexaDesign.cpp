/*
 * Prepares a QML engine for the kit's module before any QML is loaded. The import path, the
 * palette and the symbol provider are each added only when absent, and the palette travels as an
 * engine property that VexaTheme::create reads later.
 */
#include "VexaDesign.h"

#include "Design/Emblems/VexaAppEmblem.h"
#include "Design/Components/VexaButtonKeys.h"
#include "Design/Symbols/VexaSymbolImageProvider.h"

#include <QQmlEngine>

// Made by qt_add_qml_module for the module's C++ types (Design.cmake).
void qml_register_types_VexaKit_Design();

namespace VexaDesign {

void install(QQmlEngine& engine, VexaProductPalette palette)
{
    // QML types are registered for the whole process, not per engine, so a static runs this once.
    static const bool registered = [] {
        qml_register_types_VexaKit_Design();
        return true;
    }();
    Q_UNUSED(registered);
    // The module's qmldir and files live under this resource folder.
    const QString importPath = QStringLiteral("qrc:/qt/qml");
    if (!engine.importPathList().contains(importPath))
        engine.addImportPath(importPath);
    // The first palette wins: a later call with another one leaves the property unchanged.
    if (!engine.property("vexaProductPalette").isValid())
        engine.setProperty("vexaProductPalette", rawValue(palette));
    // The engine takes ownership of the provider.
    if (!engine.imageProvider(QLatin1String(VexaSymbolImageProvider::providerId)))
        engine.addImageProvider(QLatin1String(VexaSymbolImageProvider::providerId),
                                new VexaSymbolImageProvider);
    VexaAppEmblem::registerIn(engine);
    VexaButtonKeys::install();
}

} // namespace VexaDesign
