/*
 * Turns palette values into colours, plain numbers and JSON. One constant table holds a row for
 * each palette; the accessors look their row up by value and build QColors from its hex numbers on
 * every call, so nothing is cached. The JSON pair does not use the table: it goes through the
 * enum's raw names.
 */
#include "VexaProductPalette.h"

QColor vexaColor(quint32 hex, double opacity)
{
    // Each channel is shifted down to the low byte, masked and divided by 255: 0xFFA95C splits
    // into 255, 169 and 92, which gives about 1.0, 0.663 and 0.361.
    QColor color =
        QColor::fromRgbF(float(((hex >> 16) & 0xFF) / 255.0), float(((hex >> 8) & 0xFF) / 255.0),
                         float((hex & 0xFF) / 255.0));
    color.setAlphaF(float(opacity));
    return color;
}

namespace {

// One row per palette, in case order: accent, then the three ground stops as colours and as
// numbers. The two forms of the stops are separate constants; each number rounds (x 255) to the
// matching channel.
struct PaletteRow {
    VexaProductPalette palette;
    quint32 accent;
    quint32 topLeft, middle, bottomRight;
    std::array<VexaRgbStop, 3> rgb;
};

// clang-format off
constexpr std::array<PaletteRow, 9> rows{{
    {VexaProductPalette::deepViolet, 0xA98BFF, 0x462A7D, 0x311F59, 0x1D133B,
     {{{0.275, 0.165, 0.49}, {0.192, 0.122, 0.349}, {0.114, 0.075, 0.231}}}},
    {VexaProductPalette::deepCrimson, 0xFF6B9D, 0x7A2248, 0x4A1634, 0x240D1D,
     {{{0.478, 0.133, 0.282}, {0.29, 0.086, 0.204}, {0.141, 0.051, 0.114}}}},
    {VexaProductPalette::deepAmber, 0xFFA95C, 0x783C1E, 0x4A2515, 0x24130C,
     {{{0.471, 0.235, 0.118}, {0.29, 0.145, 0.082}, {0.141, 0.075, 0.047}}}},
    {VexaProductPalette::deepEmerald, 0x47E6C1, 0x156256, 0x103F3D, 0x0B2124,
     {{{0.082, 0.384, 0.337}, {0.063, 0.247, 0.239}, {0.043, 0.129, 0.141}}}},
    {VexaProductPalette::deepCobalt, 0x5CC4FF, 0x1D4E89, 0x16335E, 0x0D1C38,
     {{{0.114, 0.306, 0.537}, {0.086, 0.2, 0.369}, {0.051, 0.11, 0.22}}}},
    {VexaProductPalette::deepIndigo, 0x7CA4FF, 0x24347A, 0x182356, 0x0D1433,
     {{{0.141, 0.204, 0.478}, {0.094, 0.137, 0.337}, {0.051, 0.078, 0.2}}}},
    {VexaProductPalette::deepAbyss, 0x66D9EF, 0x1F4A5C, 0x153445, 0x0C1F2B,
     {{{0.122, 0.29, 0.361}, {0.082, 0.204, 0.271}, {0.047, 0.122, 0.169}}}},
    {VexaProductPalette::deepCoral, 0xF472D0, 0x6E1F63, 0x471645, 0x240B26,
     {{{0.431, 0.122, 0.388}, {0.278, 0.086, 0.271}, {0.141, 0.043, 0.149}}}},
    {VexaProductPalette::deepCyan, 0x38E8FF, 0x0D5668, 0x0B3A4A, 0x07202B,
     {{{0.051, 0.337, 0.408}, {0.043, 0.227, 0.29}, {0.027, 0.125, 0.169}}}},
}};
// clang-format on

const PaletteRow& row(VexaProductPalette palette)
{
    // Matched by value, not by index, so reordering the rows cannot mix up palettes. All nine
    // cases have a row; the first row, deepViolet, answers only for a value outside them, such as
    // a case added to the enum without a row here.
    for (const PaletteRow& r : rows)
        if (r.palette == palette)
            return r;
    return rows[0];
}

} // namespace

namespace VexaProductPalettes {

QColor accentColor(VexaProductPalette palette)
{
    return vexaColor(row(palette).accent);
}

VexaGroundStops groundStops(VexaProductPalette palette)
{
    const PaletteRow& r = row(palette);
    return {vexaColor(r.topLeft), vexaColor(r.middle), vexaColor(r.bottomRight)};
}

std::array<VexaRgbStop, 3> rgbStops(VexaProductPalette palette)
{
    return row(palette).rgb;
}

QJsonValue toJson(VexaProductPalette palette)
{
    return rawValue(palette);
}

std::optional<VexaProductPalette> fromJson(const QJsonValue& value)
{
    // A number, null or object is turned away before the name lookup. A string that names no case
    // gives nothing too, so the choice of a default stays with the caller.
    if (!value.isString())
        return std::nullopt;
    return fromRawValue<VexaProductPalette>(value.toString());
}

} // namespace VexaProductPalettes
