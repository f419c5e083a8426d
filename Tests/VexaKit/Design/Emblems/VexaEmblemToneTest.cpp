/*
 * Checks the paints a tone hands out for each role, in white glass and in the flat tone. A paint
 * is either a colour with an alpha or a cutout with a strength, and the two helpers assert the
 * kind before they read the value. Glass uses white at varying alphas, so marks on top of the
 * primary shape become cutouts; the flat tone has two inks and paints such marks in colour.
 */
#include "Design/Emblems/VexaEmblemTone.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

const QColor ink(51, 102, 204);
const QColor accentInk(230, 128, 25);

void expectColor(const VexaFlatPaint& paint, const QColor& rgb, double alpha)
{
    // ASSERT leaves just this helper, before colorValue is read from a cutout; the calling test
    // goes on.
    ASSERT_FALSE(paint.isCutout());
    EXPECT_EQ(paint.colorValue().rgb() & 0xFFFFFF, rgb.rgb() & 0xFFFFFF);
    EXPECT_NEAR(paint.colorValue().alphaF(), alpha, 1e-4);
}

void expectCutout(const VexaFlatPaint& paint, double alpha)
{
    ASSERT_TRUE(paint.isCutout());
    EXPECT_NEAR(paint.cutoutAlpha(), alpha, 1e-12);
}

} // namespace

TEST(VexaEmblemTone, WhiteGlassInks)
{
    const VexaEmblemTone& glass = VexaEmblemTone::whiteGlass();
    EXPECT_TRUE(glass.isWhiteGlass);
    EXPECT_NEAR(glass.primaryColor.alphaF(), 0.98, 1e-4);
    EXPECT_NEAR(glass.accentColor.alphaF(), 0.72, 1e-4);
    EXPECT_EQ(glass.primaryColor.rgb() & 0xFFFFFF, 0xFFFFFFu);
    // The glass tone is one shared object, so its address stays the same between calls.
    EXPECT_EQ(&glass, &VexaEmblemTone::whiteGlass());
    EXPECT_FALSE(VexaEmblemTone::flatLight(ink, accentInk).isWhiteGlass);
}

TEST(VexaEmblemTone, PaintsInBothModes)
{
    const VexaEmblemTone& glass = VexaEmblemTone::whiteGlass();
    const VexaEmblemTone flat = VexaEmblemTone::flatLight(ink, accentInk);
    const QColor white(255, 255, 255);

    expectColor(glass.primary(), white, 0.98);
    expectColor(glass.accent(), white, 0.72);
    // The alpha is replaced, not multiplied by the ink's 0.98.
    expectColor(glass.mid(), white, 0.46);
    expectColor(glass.soft(), white, 0.16);
    expectColor(glass.stroke(), white, 0.42);
    expectColor(glass.primaryAlpha(0.3), white, 0.3);
    expectColor(glass.accentAlpha(0.9), white, 0.9);
    expectCutout(glass.onPrimaryAccent(), 0.86);

    expectColor(flat.primary(), ink, 1);
    expectColor(flat.accent(), accentInk, 1);
    expectColor(flat.mid(), ink, 0.46);
    expectColor(flat.soft(), ink, 0.11);
    expectColor(flat.stroke(), ink, 0.28);
    expectColor(flat.accentAlpha(0.5), accentInk, 0.5);
    expectColor(flat.onPrimaryAccent(), accentInk, 1);
}

TEST(VexaEmblemTone, CutoutStrengthAndBounds)
{
    const VexaEmblemTone& glass = VexaEmblemTone::whiteGlass();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Glass multiplies the strength by 1.15 and holds it between 0.55 and 1: 0.75 gives 0.8625,
    // 0.4 gives 0.46 and is raised to 0.55, 0.9 gives 1.035 and is cut to 1. NaN ends at the lower
    // bound.
    const struct {
        double given, glassAlpha;
    } cases[] = {{0.9, 1}, {0.2, 0.55}, {0.4, 0.55}, {0.75, 0.8625},
                 {2, 1},   {0.6, 0.69}, {-1, 0.55},  {nan, 0.55}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        expectCutout(glass.cutout(c.given), c.glassAlpha);
    }
    const VexaEmblemTone flat = VexaEmblemTone::flatLight(ink, accentInk);
    // The flat tone uses the given strength directly as the alpha of its light colour, without the
    // factor or the lower bound.
    expectColor(flat.cutout(0.9), QColor(0xEE, 0xF1, 0xF7), 0.9);
    expectColor(flat.cutout(0.2), QColor(0xEE, 0xF1, 0xF7), 0.2);
}

TEST(VexaEmblemTone, InvalidColourKeepsItself)
{
    // Setting an alpha must not turn an unset colour into a valid one.
    EXPECT_FALSE(VexaEmblemTone::withAlpha(QColor(), 0.5).isValid());
    EXPECT_NEAR(VexaEmblemTone::withAlpha(ink, 0.25).alphaF(), 0.25, 1e-4);
}
