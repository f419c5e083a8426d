/*
 * Renders emblems off screen and checks sampled pixels, painter state and how far the drawings
 * differ. Some tests take the renderer's bitmap, where the middle of the 100-unit box fills the
 * image; others draw on their own canvas, scaled to show the whole box. In white glass a cutout
 * lowers the alpha of what lies beneath it, while the flat tone paints it as a light colour. Glass
 * checks therefore look mainly at alpha, flat checks at opaque colours.
 */
#include "Design/Emblems/VexaAppIdentity.h"
#include "Design/Emblems/VexaEmblemArtworkProductivity.h"
#include "Design/Emblems/VexaEmblemArtworkSystemNet.h"
#include "Design/Emblems/VexaEmblemCanvas.h"
#include "Design/Emblems/VexaEmblemRenderer.h"
#include "Design/Emblems/VexaFlatDraw.h"

#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace {

constexpr int pixels = 600;

// The pixel under emblem point (x, y) in an n-pixel emblem bitmap.
QColor pixelAt(const QImage& image, double x, double y)
{
    const int n = image.width();
    // The middle 60 / 0.88 = 68.2 units fill the bitmap, with (50, 50) at its centre. At n = 600 a
    // unit is 8.8 pixels, so (50, 30) gives px = 300 and py = 300 - 176 = 124.
    const double s = n * 0.88 / 60.0;
    const int px = static_cast<int>(std::floor(n / 2.0 + (x - 50) * s));
    const int py = static_cast<int>(std::floor(n / 2.0 + (y - 50) * s));
    return image.pixelColor(px, py); // unpremultiplied
}

// `over` at `alpha` composited onto opaque `under`.
QColor over(const QColor& top, double alpha, const QColor& under)
{
    // Red 238 at 0.9 over red 40 gives 0.9 * 238 + 0.1 * 40 = 218.2.
    auto mix = [&](double a, double b) { return a * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(mix(top.redF(), under.redF()), mix(top.greenF(), under.greenF()),
                            mix(top.blueF(), under.blueF()));
}

// Allows 3 of 255 per channel for rounding, and also demands an opaque pixel, so the right colour
// at a low alpha still fails.
void expectRgb(const QColor& actual, const QColor& expected, const char* where)
{
    SCOPED_TRACE(where);
    EXPECT_NEAR(actual.red(), expected.red(), 3);
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
    EXPECT_NEAR(actual.alphaF(), 1.0, 0.01);
}

// Passed to flatLight as its first and second colour. They lie far apart in each channel, so a
// mix-up exceeds the tolerance of expectRgb.
const QColor P(40, 90, 200);
const QColor A(240, 140, 30);

} // namespace

TEST(VexaEmblemDrawing, DiskEmblemInWhiteGlass)
{
    const QImage image =
        detail::renderEmblemBitmap(VexaAppIdentity::vexaDisk, pixels, VexaEmblemTone::whiteGlass());
    // Body ink has alpha 0.98, and a cutout of strength k leaves 0.98 * (1 - k): strength 1 gives
    // 0, 0.8625 gives 0.13475 and 0.86 gives 0.1372. (20, 50) lies beside the body.
    const struct {
        double x, y, alpha;
    } points[] = {{50, 30, 0.98}, {50, 43, 0},    {50, 53, 0.13475}, {44, 66, 0.1372},
                  {64, 66.25, 0}, {70, 66, 0.98}, {20, 50, 0}};
    for (const auto& pt : points) {
        SCOPED_TRACE(testing::Message() << "(" << pt.x << ", " << pt.y << ")");
        const QColor c = pixelAt(image, pt.x, pt.y);
        EXPECT_NEAR(c.alphaF(), pt.alpha, 0.01);
        if (pt.alpha > 0)
            EXPECT_GE(c.red(), 250); // white ink
    }
}

TEST(VexaEmblemDrawing, DiskEmblemInFlatMode)
{
    const QImage image = detail::renderEmblemBitmap(VexaAppIdentity::vexaDisk, pixels,
                                                    VexaEmblemTone::flatLight(P, A));
    // The flat tone's cutout colour. The points match the glass test: where glass thins the body,
    // this colour is blended over P or the accent covers it.
    const QColor light(0xEE, 0xF1, 0xF7);
    expectRgb(pixelAt(image, 50, 30), P, "body");
    expectRgb(pixelAt(image, 50, 43), over(light, 0.9, P), "triangle");
    expectRgb(pixelAt(image, 50, 53), over(light, 0.75, P), "upper bar");
    expectRgb(pixelAt(image, 44, 66), A, "lower bar");
    expectRgb(pixelAt(image, 64, 66.25), light, "dot");
    expectRgb(pixelAt(image, 70, 66), P, "body right");
    EXPECT_EQ(pixelAt(image, 20, 50).alpha(), 0);
}

TEST(VexaEmblemDrawing, FoldedSheetKeepsPartOfTheSheetUnderTheFold)
{
    auto draw = [](const VexaEmblemTone& tone) {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The whole 100-unit box fits the canvas, so emblem point (x, y) is pixel (2x, 2y), unlike
        // in pixelAt.
        p.scale(2, 2);
        VexaFlatDraw::foldedSheet(p, tone);
        // A later shape draws normally again, also over the cutout.
        p.fillRect(QRectF(0, 0, 4, 4), QColor(10, 20, 30));
        return image;
    };
    const QImage glass = draw(VexaEmblemTone::whiteGlass());
    // The fold cuts at strength 0.55, which leaves 0.98 * 0.45 = 0.441; a full cut would leave a
    // hole.
    EXPECT_NEAR(glass.pixelColor(2 * 60, 2 * 33).alphaF(), 0.98 * 0.45, 0.01); // in the fold
    EXPECT_NEAR(glass.pixelColor(2 * 40, 2 * 50).alphaF(), 0.98, 0.01);
    // If foldedSheet left an erasing composition mode on the painter, this fill would remove ink
    // instead of showing its colour.
    EXPECT_EQ(glass.pixelColor(2, 2), QColor(10, 20, 30));
    const QImage flat = draw(VexaEmblemTone::flatLight(P, A));
    expectRgb(flat.pixelColor(2 * 60, 2 * 30), A, "fold");
}

TEST(VexaEmblemDrawing, RoundedRectangleRadiusRule)
{
    using detail::emblem::roundedRect;
    // Radius above half the shorter side: half of it, so the ends are half circles.
    const QPainterPath pill = roundedRect(0, 0, 40, 10, 30);
    // Radius 30 becomes 10 / 2 = 5, so the left end curves round (5, 5). (1, 5) is 4 away and
    // inside; (1, 1) is 5.66 away and outside.
    EXPECT_TRUE(pill.contains(QPointF(1, 5)));
    EXPECT_FALSE(pill.contains(QPointF(1, 1)));
    EXPECT_TRUE(pill.contains(QPointF(20, 0.5)));
    // Height 0: a plain (empty) rectangle.
    EXPECT_EQ(roundedRect(0, 0, 40, 0, 5).boundingRect(), QRectF(0, 0, 40, 0));
    // Qt would clamp the radius per axis; both use the same radius here.
    const QPainterPath wide = roundedRect(0, 0, 100, 20, 15);
    // With radius 10 the corner curves round (10, 10), and (4, 3) is 9.2 away, inside. Per-axis
    // radii of 15 and 10 would put it just outside: 0.54 + 0.49 = 1.03, above 1.
    EXPECT_TRUE(wide.contains(QPointF(4, 3)));
}

TEST(VexaEmblemDrawing, GroupDispatchersAnswerForTheirOwnRanges)
{
    using enum VexaAppIdentity;
    // Returns the dispatcher's answer and reports through drewSomething whether pixels changed,
    // because a dispatcher that refuses an app must also leave the canvas untouched.
    auto run = [](bool (*draw)(VexaAppIdentity, QPainter&, const VexaEmblemTone&),
                  VexaAppIdentity app, bool& drewSomething) {
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.scale(0.64, 0.64);
        const bool answer = draw(app, p, VexaEmblemTone::whiteGlass());
        p.end();
        drewSomething = image != [] {
            QImage empty(64, 64, QImage::Format_ARGB32_Premultiplied);
            empty.fill(Qt::transparent);
            return empty;
        }();
        return answer;
    };
    const struct {
        VexaAppIdentity app;
        bool productivity, systemNet;
    } cases[] = {{vexaTask, true, false},  {vexaMeet, true, false}, {vexaMusic, false, false},
                 {vexaSubs, false, false}, {vexaRAM, false, true},  {vexaDisk, false, true},
                 {vexaBright, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(VexaAppIdentities::caseName(c.app).toStdString());
        bool drew = false;
        EXPECT_EQ(run(VexaEmblemArtworkProductivity::draw, c.app, drew), c.productivity);
        EXPECT_EQ(drew, c.productivity);
        EXPECT_EQ(run(VexaEmblemArtworkSystemNet::draw, c.app, drew), c.systemNet);
        EXPECT_EQ(drew, c.systemNet);
    }
}

TEST(VexaEmblemDrawing, EveryDrawingRestoresThePainterState)
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // These settings differ from QPainter's defaults, so a drawing that resets the painter instead
    // of restoring it is caught.
    p.translate(3, 5);
    p.scale(1.1, 1.1);
    p.setClipRect(QRectF(1, 2, 100, 90));
    const QPen pen(QColor(1, 2, 3), 7.5, Qt::DashLine, Qt::FlatCap, Qt::BevelJoin);
    p.setPen(pen);
    p.setBrush(QColor(4, 5, 6));
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setOpacity(0.7);
    const QTransform transform = p.worldTransform();
    const QPainterPath clip = p.clipPath();

    // One painter serves the whole loop, so state leaked by one emblem can also fail the checks
    // after it; look at the first failing trace.
    for (const VexaEmblemTone& tone :
         {VexaEmblemTone::whiteGlass(), VexaEmblemTone::flatLight(P, A)}) {
        for (VexaAppIdentity app : allCases<VexaAppIdentity>()) {
            SCOPED_TRACE(VexaAppIdentities::caseName(app).toStdString());
            EXPECT_TRUE(VexaEmblemRenderer::drawFlatEmblem(app, p, tone));
            EXPECT_EQ(p.worldTransform(), transform);
            EXPECT_EQ(p.pen(), pen);
            EXPECT_EQ(p.brush(), QBrush(QColor(4, 5, 6)));
            EXPECT_EQ(p.compositionMode(), QPainter::CompositionMode_Plus);
            EXPECT_DOUBLE_EQ(p.opacity(), 0.7);
            EXPECT_TRUE(p.hasClipping());
            EXPECT_EQ(p.clipPath(), clip);
        }
    }
}

TEST(VexaEmblemDrawing, EveryEmblemIsVisibleDistinctAndInsideItsBox)
{
    constexpr int n = 96;
    for (const VexaEmblemTone& tone :
         {VexaEmblemTone::whiteGlass(), VexaEmblemTone::flatLight(P, A)}) {
        std::vector<QImage> images;
        for (VexaAppIdentity app : allCases<VexaAppIdentity>()) {
            SCOPED_TRACE(VexaAppIdentities::caseName(app).toStdString());
            const QImage image = detail::renderEmblemBitmap(app, n, tone);
            // Counts pixels above about a quarter of full alpha; more than 921 of the 9216 must
            // qualify.
            int covered = 0;
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x)
                    covered += qAlpha(image.pixel(x, y)) > 64;
            }
            EXPECT_GT(covered, n * n / 10);

            // The same drawing on a canvas showing the whole 100-unit box leaves everything
            // outside the visible square untouched.
            QImage whole(200, 200, QImage::Format_ARGB32_Premultiplied);
            whole.fill(Qt::transparent);
            QPainter p(&whole);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(2, 2);
            VexaEmblemRenderer::drawFlatEmblem(app, p, tone);
            p.end();
            // Half the visible square is 30 / 0.88 = 34.09 units, so lo = int(31.8) = 31 and hi =
            // 169. Rounding down exempts the partly covered border pixels.
            const int lo = static_cast<int>(2 * (50 - 30 / 0.88)), hi = 200 - lo;
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 200; ++x) {
                    if (x >= lo && x < hi && y >= lo && y < hi)
                        continue;
                    ASSERT_EQ(qAlpha(whole.pixel(x, y)), 0) << "at " << x << "," << y;
                }
            }
            images.push_back(image);
        }
        // Compares pairs within one tone. The images follow the order of allCases, so an index
        // also finds the name. A pixel differs when its largest channel gap exceeds 64, and more
        // than 184 pixels must differ.
        for (size_t i = 0; i < images.size(); ++i) {
            for (size_t j = i + 1; j < images.size(); ++j) {
                int differing = 0;
                for (int y = 0; y < n; ++y) {
                    for (int x = 0; x < n; ++x) {
                        const QRgb a = images[i].pixel(x, y), b = images[j].pixel(x, y);
                        differing +=
                            std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                      std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))}) > 64;
                    }
                }
                EXPECT_GT(differing, n * n / 50)
                    << VexaAppIdentities::caseName(allCases<VexaAppIdentity>()[i]).toStdString()
                    << " looks like "
                    << VexaAppIdentities::caseName(allCases<VexaAppIdentity>()[j]).toStdString();
            }
        }
    }
}
