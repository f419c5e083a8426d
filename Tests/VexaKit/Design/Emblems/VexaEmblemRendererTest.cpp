/*
 * Checks how a point size and a scale become a pixel count, and how rendered images are cached,
 * encoded as PNG and shared between threads. The pixel count is part of the cache key, so requests
 * that reach the same count by different routes share one image. QImage's own cacheKey tells a
 * cached copy from a fresh rendering with equal pixels. The cache outlives a single test, so tests
 * that depend on a first request use an app and size of their own.
 */
#include "Design/Emblems/VexaEmblemRenderer.h"

#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QtConcurrent>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace VexaEmblemRenderer;

TEST(VexaEmblemRenderer, PixelCountRule)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The size is raised to 10, the scale held between 1 and 3, and the rounded product raised to
    // 16: 5 pt at 2 gives 10 * 2 = 20, and 10.25 * 2 = 20.5 gives 21. A NaN size counts as 10 and
    // a NaN scale as 3.
    const struct {
        double points, scale;
        int pixels;
    } cases[] = {
        {5, 2, 20},                    // point size raised to 10
        {12, 1, 16},                   // the pixel minimum
        {16, 0.5, 16},                 // scale below 1 counts as 1
        {16, 4, 48},                   // scale from 3 up counts as 3
        {32, 2, 64},   {10.25, 2, 21}, // halves round away from zero
        {nan, 2, 20},  {20, nan, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " pt at " << c.scale);
        EXPECT_EQ(pixelCount(c.points, c.scale), c.pixels);
    }
    // A product that does not fit an int gives no count, so callers must handle nullopt.
    EXPECT_EQ(pixelCount(std::numeric_limits<double>::infinity(), 2), std::nullopt);
    EXPECT_EQ(pixelCount(1e300, 2), std::nullopt);
}

TEST(VexaEmblemRenderer, CacheKeys)
{
    // The key holds pixels, not points and scale.
    EXPECT_EQ(cacheKey(VexaAppIdentity::vexaDisk, 64, true), "vexadisk_64_tpl");
    EXPECT_EQ(cacheKey(VexaAppIdentity::vexaDisk, 64, false), "vexadisk_64_glass");
    EXPECT_EQ(cacheKey(VexaAppIdentity::vexaRAM, 16, false), "vexaram_16_glass");
}

TEST(VexaEmblemRenderer, ImageSizesAndTemplateFlag)
{
    const VexaEmblemImage small = image(VexaAppIdentity::vexaKill, 5, 2, false);
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small.bitmap.size(), QSize(20, 20));
    EXPECT_EQ(small.size, QSizeF(10, 10));
    EXPECT_EQ(small.bitmap.deviceIndependentSize(), QSizeF(10, 10));
    EXPECT_FALSE(small.isTemplate);

    const VexaEmblemImage tpl = image(VexaAppIdentity::vexaKill, 5, 2, true);
    EXPECT_TRUE(tpl.isTemplate);
    // Template and glass images are drawn alike.
    EXPECT_EQ(tpl.bitmap, small.bitmap);
    // Equal pixels but separate cache entries, because the template flag is part of the key.
    EXPECT_NE(tpl.bitmap.cacheKey(), small.bitmap.cacheKey());

    EXPECT_EQ(image(VexaAppIdentity::vexaKill, 16, 4, false).bitmap.size(), QSize(48, 48));
}

TEST(VexaEmblemRenderer, FirstRequestDecidesTheCachedImage)
{
    // 16 pt at 2 and 32 pt at 1 both need 32 pixels and so share a key. The second caller gets the
    // first one's size, 16 by 16 points, not the 32 it asked for.
    const VexaEmblemImage first = image(VexaAppIdentity::vexaSync, 16, 2, false);
    const VexaEmblemImage second = image(VexaAppIdentity::vexaSync, 32, 1, false);
    EXPECT_EQ(first.bitmap.cacheKey(), second.bitmap.cacheKey());
    EXPECT_EQ(second.size, QSizeF(16, 16));
    // A re-evaluated view asks again and gets the same image.
    EXPECT_EQ(image(VexaAppIdentity::vexaSync, 16, 2, false).bitmap.cacheKey(),
              first.bitmap.cacheKey());
}

TEST(VexaEmblemRenderer, CacheEvictsBeyondItsLimit)
{
    const qint64 first = image(VexaAppIdentity::vexaDisk, 16, 1, false).bitmap.cacheKey();
    // Sizes 17 to 272 add 256 other entries, enough to push the first image out, so asking again
    // renders a new one.
    for (int pixels = 17; pixels < 17 + 256; ++pixels)
        image(VexaAppIdentity::vexaDisk, pixels, 1, false);
    EXPECT_NE(image(VexaAppIdentity::vexaDisk, 16, 1, false).bitmap.cacheKey(), first);
}

TEST(VexaEmblemRenderer, UnrepresentableSizesGiveEmptyImages)
{
    EXPECT_TRUE(image(VexaAppIdentity::vexaDisk, std::numeric_limits<double>::infinity(), 2, false)
                    .isNull());
    // 3,000,000 pixels a side would need 36 TB at four bytes a pixel.
    EXPECT_TRUE(image(VexaAppIdentity::vexaDisk, 1e6, 3, false).isNull());
    EXPECT_EQ(pngData(VexaAppIdentity::vexaDisk, 0), std::nullopt);
    EXPECT_EQ(pngData(VexaAppIdentity::vexaDisk, -5), std::nullopt);
}

TEST(VexaEmblemRenderer, PngDataHasTheExactSize)
{
    // 7 lies below the 16-pixel minimum of pixelCount, which pngData does not apply.
    for (int pixels : {7, 64}) {
        const std::optional<QByteArray> png = pngData(VexaAppIdentity::vexaDisk, pixels);
        ASSERT_TRUE(png.has_value());
        EXPECT_TRUE(png->startsWith("\x89PNG"));
        const QImage decoded = QImage::fromData(*png, "PNG");
        EXPECT_EQ(decoded.size(), QSize(pixels, pixels));
    }
    // The PNG holds the same drawing as the image at that pixel count.
    const QImage decoded = QImage::fromData(*pngData(VexaAppIdentity::vexaDisk, 64), "PNG")
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage drawn = image(VexaAppIdentity::vexaDisk, 32, 2, false).bitmap;
    // The bitmap carries ratio 2 from its request; the decoded PNG has 1.
    drawn.setDevicePixelRatio(1);
    EXPECT_EQ(decoded, drawn);
}

TEST(VexaEmblemRenderer, DrawFlatEmblemFindsEveryIdentity)
{
    QImage canvas(32, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    for (VexaAppIdentity app : allCases<VexaAppIdentity>())
        EXPECT_TRUE(drawFlatEmblem(app, p, VexaEmblemTone::whiteGlass()));
}

TEST(VexaEmblemRenderer, RendersOnManyThreadsAtOnce)
{
    QList<int> jobs;
    for (int i = 0; i < 200; ++i)
        jobs.append(i);
    // The jobs mix apps, three sizes and both template flags, so threads meet on the same cache
    // keys. blockingMapped keeps the input order, so images[i] belongs to job i.
    const QList<QImage> images = QtConcurrent::blockingMapped(jobs, [](int i) {
        const auto app = allCases<VexaAppIdentity>()[i % VexaAppIdentities::count];
        return image(app, 20 + (i % 3), 2, i % 2 == 0).bitmap;
    });
    for (int i = 0; i < images.size(); ++i) {
        const auto app = allCases<VexaAppIdentity>()[i % VexaAppIdentities::count];
        // Rendered directly, past the cache, as a reference. White glass serves both flags because
        // template images are drawn alike.
        QImage expected =
            detail::renderEmblemBitmap(app, 2 * (20 + (i % 3)), VexaEmblemTone::whiteGlass());
        QImage got = images[i];
        got.setDevicePixelRatio(1);
        EXPECT_EQ(got, expected) << i;
    }
}
