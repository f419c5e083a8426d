#pragma once

#include "Utilities/VexaEnum.h"

#include <QColor>
#include <QJsonValue>
#include <array>
#include <optional>

// An sRGB colour from 0xRRGGBB (bits above 23 are ignored) and an opacity passed through as is.
QColor vexaColor(quint32 hex, double opacity = 1.0);

// The nine dark palettes of the suite's apps. An app works with one: its accent colour and the
// three stops of its window background. VexaDisk's palette is deepAmber.
enum class VexaProductPalette {
    deepViolet,
    deepCrimson,
    deepAmber,
    deepEmerald,
    deepCobalt,
    deepIndigo,
    deepAbyss,
    deepCoral,
    deepCyan,
};

// Raw values: the case names, spelled exactly.
template <> struct VexaEnumTraits<VexaProductPalette> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaProductPalette::deepViolet, u"deepViolet"},
        VexaEnumEntry{VexaProductPalette::deepCrimson, u"deepCrimson"},
        VexaEnumEntry{VexaProductPalette::deepAmber, u"deepAmber"},
        VexaEnumEntry{VexaProductPalette::deepEmerald, u"deepEmerald"},
        VexaEnumEntry{VexaProductPalette::deepCobalt, u"deepCobalt"},
        VexaEnumEntry{VexaProductPalette::deepIndigo, u"deepIndigo"},
        VexaEnumEntry{VexaProductPalette::deepAbyss, u"deepAbyss"},
        VexaEnumEntry{VexaProductPalette::deepCoral, u"deepCoral"},
        VexaEnumEntry{VexaProductPalette::deepCyan, u"deepCyan"},
    };
};

// The background gradient's stops, from the top-leading to the bottom-trailing corner.
struct VexaGroundStops {
    QColor topLeft;
    QColor middle;
    QColor bottomRight;
};

// One stop as numbers in 0...1.
struct VexaRgbStop {
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const VexaRgbStop&) const = default;
};

namespace VexaProductPalettes {

QColor accentColor(VexaProductPalette palette);
VexaGroundStops groundStops(VexaProductPalette palette);
// The same stops written as numbers (a table of its own, kept beside the colours).
std::array<VexaRgbStop, 3> rgbStops(VexaProductPalette palette);

// The JSON form is the raw value as one string; anything else decodes to nothing.
QJsonValue toJson(VexaProductPalette palette);
std::optional<VexaProductPalette> fromJson(const QJsonValue& value);

} // namespace VexaProductPalettes
