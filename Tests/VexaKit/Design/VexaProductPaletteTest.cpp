/*
 * Pins the product palettes and the glass tokens to fixed values. Each palette has an accent,
 * three ground stops as colours and the same three stops as numbers from 0 to 1, and it is written
 * to JSON by its raw name. The known values anchor the colour table, and the rounding test ties
 * the number table to it, so a changed stop must be changed in both. The tests share no changing
 * state and can run in any order.
 */
#include "Design/Theme/VexaProductPalette.h"
#include "Design/Theme/VexaGlassTokens.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using P = VexaProductPalette;

int channel(double component)
{
    // Rounds instead of cutting off: 0.49 * 255 = 124.95 has to give 125, the blue of the first
    // violet stop, where truncation would give 124.
    return int(std::lround(component * 255.0));
}

} // namespace

TEST(VexaProductPalette, RawValuesMatchExactlyAndOnlyExactly)
{
    EXPECT_EQ(fromRawValue<P>(u"deepAmber"), P::deepAmber);
    // Case, length and surrounding spaces all count; unlike the stored language preference,
    // nothing is trimmed.
    for (const char* other : {"deepamber", "DeepAmber", "DEEPAMBER", "deepAmb", "Amber", "",
                              " deepAmber", "deepAmber "})
        EXPECT_FALSE(fromRawValue<P>(QString::fromLatin1(other))) << other;
    const QList<P> cases = allCases<P>();
    ASSERT_EQ(cases.size(), 9);
    EXPECT_EQ(cases.first(), P::deepViolet);
    EXPECT_EQ(cases.last(), P::deepCyan);
    for (P palette : cases)
        EXPECT_EQ(fromRawValue<P>(rawValue(palette)), palette);
}

TEST(VexaProductPalette, JsonIsOneStringOfTheRawValue)
{
    // A Qt JSON document holds an array or an object at the top, so the bare string is wrapped in
    // an array.
    const QJsonDocument doc(QJsonArray{VexaProductPalettes::toJson(P::deepCyan)});
    EXPECT_EQ(doc.toJson(QJsonDocument::Compact), QByteArray(R"(["deepCyan"])"));
    EXPECT_EQ(VexaProductPalettes::fromJson(QJsonValue(QStringLiteral("deepViolet"))),
              P::deepViolet);
    // An unknown name, a number and null all give no palette, not a default one.
    EXPECT_FALSE(VexaProductPalettes::fromJson(QJsonValue(QStringLiteral("deepPurple"))));
    EXPECT_FALSE(VexaProductPalettes::fromJson(QJsonValue(3)));
    EXPECT_FALSE(VexaProductPalettes::fromJson(QJsonValue()));
}

TEST(VexaProductPalette, HexColoursIgnoreTheHighByteAndKeepTheOpacity)
{
    EXPECT_EQ(vexaColor(0xFFA95C, 1.0), VexaProductPalettes::accentColor(P::deepAmber));
    EXPECT_EQ(vexaColor(0xFFFFA95Cu, 1.0), vexaColor(0xFFA95C, 1.0));
    // The top byte is dropped, not read as alpha: 0x12FFA95C is opaque here because the opacity
    // comes from the second argument alone.
    EXPECT_EQ(vexaColor(0x12FFA95Cu, 1.0), vexaColor(0xFFA95C, 1.0));
    const QColor half = vexaColor(0x3EE6A8, 0.5);
    EXPECT_EQ(half.rgb() & 0xFFFFFFu, 0x3EE6A8u);
    // The tolerance allows for the colour's 16-bit alpha, yet an alpha rounded to 8 bits, 128 /
    // 255 = 0.502, would miss it.
    EXPECT_NEAR(half.alphaF(), 0.5, 1e-3);
    EXPECT_EQ(half.spec(), QColor::Rgb); // sRGB
}

TEST(VexaProductPalette, StopsAsNumbersRoundToTheStopColours)
{
    // The two forms are kept as separate tables; each number must round to its colour.
    for (P palette : allCases<P>()) {
        const VexaGroundStops stops = VexaProductPalettes::groundStops(palette);
        const auto numbers = VexaProductPalettes::rgbStops(palette);
        // The stops have names and the numbers have indexes; this array puts the names in the same
        // order.
        const QColor colours[3] = {stops.topLeft, stops.middle, stops.bottomRight};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(rawValue(palette).toStdString() + " stop " + std::to_string(i));
            EXPECT_EQ(channel(numbers[size_t(i)].r), colours[i].red());
            EXPECT_EQ(channel(numbers[size_t(i)].g), colours[i].green());
            EXPECT_EQ(channel(numbers[size_t(i)].b), colours[i].blue());
            EXPECT_EQ(colours[i].alpha(), 255);
        }
        EXPECT_EQ(VexaProductPalettes::accentColor(palette).alpha(), 255);
    }
}

TEST(VexaProductPalette, KnownValues)
{
    const VexaGroundStops violet = VexaProductPalettes::groundStops(P::deepViolet);
    EXPECT_EQ(violet.topLeft, QColor(70, 42, 125));
    EXPECT_EQ(VexaProductPalettes::rgbStops(P::deepViolet)[0], (VexaRgbStop{0.275, 0.165, 0.49}));
    struct Case {
        P palette;
        quint32 accent, topLeft, middle, bottomRight;
    };
    const Case cases[] = {
        {P::deepViolet, 0xA98BFF, 0x462A7D, 0x311F59, 0x1D133B},
        {P::deepCrimson, 0xFF6B9D, 0x7A2248, 0x4A1634, 0x240D1D},
        {P::deepAmber, 0xFFA95C, 0x783C1E, 0x4A2515, 0x24130C},
        {P::deepEmerald, 0x47E6C1, 0x156256, 0x103F3D, 0x0B2124},
        {P::deepCobalt, 0x5CC4FF, 0x1D4E89, 0x16335E, 0x0D1C38},
        {P::deepIndigo, 0x7CA4FF, 0x24347A, 0x182356, 0x0D1433},
        {P::deepAbyss, 0x66D9EF, 0x1F4A5C, 0x153445, 0x0C1F2B},
        {P::deepCoral, 0xF472D0, 0x6E1F63, 0x471645, 0x240B26},
        {P::deepCyan, 0x38E8FF, 0x0D5668, 0x0B3A4A, 0x07202B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.palette).toStdString());
        const VexaGroundStops stops = VexaProductPalettes::groundStops(c.palette);
        // rgb() carries alpha in its top byte, so 0xFFA98BFF is masked to 0xA98BFF before it is
        // compared.
        EXPECT_EQ(VexaProductPalettes::accentColor(c.palette).rgb() & 0xFFFFFFu, c.accent);
        EXPECT_EQ(stops.topLeft.rgb() & 0xFFFFFFu, c.topLeft);
        EXPECT_EQ(stops.middle.rgb() & 0xFFFFFFu, c.middle);
        EXPECT_EQ(stops.bottomRight.rgb() & 0xFFFFFFu, c.bottomRight);
    }
}

TEST(VexaGlassTokens, WhitesAtTheirOpacitiesAndOpaqueColours)
{
    struct Case {
        const char* name;
        // A reference, so the table uses the token objects themselves; this relies on the
        // accessors returning objects that outlive the call.
        const QColor& token;
        quint32 rgb;
        double opacity;
    };
    const Case cases[] = {
        {"surface1", VexaGlassTokens::surface1(), 0xFFFFFF, 0.06},
        {"surface2", VexaGlassTokens::surface2(), 0xFFFFFF, 0.10},
        {"surface3", VexaGlassTokens::surface3(), 0xFFFFFF, 0.16},
        {"borderSubtle", VexaGlassTokens::borderSubtle(), 0xFFFFFF, 0.14},
        {"borderStrong", VexaGlassTokens::borderStrong(), 0xFFFFFF, 0.28},
        {"textPrimary", VexaGlassTokens::textPrimary(), 0xFFFFFF, 0.96},
        {"textSecondary", VexaGlassTokens::textSecondary(), 0xFFFFFF, 0.72},
        {"textMuted", VexaGlassTokens::textMuted(), 0xFFFFFF, 0.50},
        {"success", VexaGlassTokens::success(), 0x3EE6A8, 1},
        {"warning", VexaGlassTokens::warning(), 0xFFB84D, 1},
        {"danger", VexaGlassTokens::danger(), 0xFF647C, 1},
        {"accentViolet", VexaGlassTokens::accentViolet(), 0xA98BFF, 1},
        {"accentCyan", VexaGlassTokens::accentCyan(), 0x38E8FF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.token.rgb() & 0xFFFFFFu, c.rgb);
        // Fine enough to catch an 8-bit alpha: 0.06 would become 15 / 255 = 0.0588, which is off
        // by more than this.
        EXPECT_NEAR(c.token.alphaF(), c.opacity, 1e-4);
    }
    EXPECT_EQ(VexaGlassTokens::accentViolet(),
              VexaProductPalettes::accentColor(VexaProductPalette::deepViolet));
    EXPECT_EQ(VexaGlassTokens::accentCyan(),
              VexaProductPalettes::accentColor(VexaProductPalette::deepCyan));
    // Built once: the same object on every call.
    EXPECT_EQ(&VexaGlassTokens::surface2(), &VexaGlassTokens::surface2());
}
