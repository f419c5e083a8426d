/*
 * Checks how a window icon is put together from a hicolor theme folder: which folder names count
 * as sizes, which images are taken from a temporary theme, and that the app's bundle provides
 * usable ones. The temporary theme holds plain red squares, so both the sizes and the pixels can
 * be checked.
 */
#include "App/DiskWindowIcon.h"

#include "../WidgetTestSupport.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(DiskWindowIcon, SizeFoldersAreSquareSidesInPixels)
{
    // A side of 0 means that the folder is no usable size, as for 64x32, whose sides differ, or
    // 48x48x48, which has one part too many.
    const struct {
        const char* name;
        int side;
    } cases[] = {
        {"16x16", 16},   {"128x128", 128}, {"512x512", 512}, {"64x32", 0},
        {"scalable", 0}, {"x48", 0},       {"48x", 0},       {"48x48x48", 0},
        {"0x0", 0},      {"-16x-16", 0},   {"ax a", 0},      {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskWindowIcon::sideOfSizeFolder(QString::fromLatin1(c.name)), c.side) << c.name;
}

TEST(DiskWindowIcon, TakesTheThemeSizesUpToTheLargestWindowIconSide)
{
    vexa::test::widgetApplication();
    QTemporaryDir hicolor;
    ASSERT_TRUE(hicolor.isValid());
    const auto write = [&](const QString& folder, int side, const QString& name) {
        QDir(hicolor.path()).mkpath(folder + u"/apps"_s);
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(hicolor.path() + u'/' + folder + u"/apps/"_s + name));
    };
    for (int side : {16, 24, 48, 128, 256, 512})
        write(u"%1x%1"_s.arg(side), side, u"app.png"_s);
    write(u"32x32"_s, 32, u"other.png"_s);  // another app's icon
    write(u"scalable"_s, 64, u"app.png"_s); // no size folder

    const QIcon icon = DiskWindowIcon::fromThemeFolder(hicolor.path(), u"app.png"_s);
    QList<QSize> sizes = icon.availableSizes();
    // Sorted by width, so that the comparison does not depend on the order in which the icon lists
    // its sizes.
    std::sort(sizes.begin(), sizes.end(),
              [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
    // 256 and 512 are above the largest side and left out; 32 is missing because its folder holds
    // only the other app's file.
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {48, 48}, {128, 128}}));
    EXPECT_EQ(icon.pixmap(QSize(48, 48)).toImage().pixelColor(10, 10), QColor(Qt::red));
    EXPECT_TRUE(
        DiskWindowIcon::fromThemeFolder(hicolor.path() + u"/none"_s, u"app.png"_s).isNull());
}

TEST(DiskWindowIcon, TheBundleCarriesTheWindowSizes)
{
    vexa::test::widgetApplication();
    const QIcon icon = DiskWindowIcon::fromThemeFolder(vexa::test::bundleDir() +
                                                           u"/Contents/Resources/icons/hicolor"_s,
                                                       u"com.corvanton.vexadisk.png"_s);
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(128, 128)));
    // Larger images may lie in the bundle, but none may reach the icon.
    for (const QSize& size : sizes)
        EXPECT_LE(size.width(), DiskWindowIcon::windowIconLargestSide);
}
