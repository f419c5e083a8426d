// The three small disk views and the style singleton, loaded from the app's QML module.

#include "DiskViewTestKit.h"

#include "Design/Theme/VexaGlassTokens.h"
#include "VexaTestEnv.h"
#include "Views/Presenters/DiskVisualStyle.h"

#include <limits>

using namespace vexa::test;
using namespace vexa::test::views;

namespace {

// A null item or an unknown property gives an invalid colour, so the comparison fails with a
// message instead of crashing the test.
QColor colorOf(QQuickItem* item, const char* property = "color")
{
    return item ? item->property(property).value<QColor>() : QColor();
}

} // namespace

TEST(DiskCapacityBar, FillWidthAndColourFollowTheFraction)
{
    // The bar is 200 points wide, so 0.5 fills 100 and 0.75 fills 150, where the warning colour
    // already starts. 1.5 is held to the full 200, and zero, a negative fraction and NaN all leave
    // the stub of 4 points in the accent colour.
    const struct {
        double fraction;
        double fill;
        QColor color;
    } cases[] = {
        {0.0, 4, DiskVisualStyle::accent()},
        {-2.0, 4, DiskVisualStyle::accent()},
        {std::numeric_limits<double>::quiet_NaN(), 4, DiskVisualStyle::accent()},
        {0.5, 100, DiskVisualStyle::accent()},
        {0.75, 150, VexaGlassTokens::warning()},
        {1.5, 200, VexaGlassTokens::danger()},
    };
    for (const auto& c : cases) {
        // The fraction is an initial property, so every case loads a new bar.
        ScreenScene scene(QStringLiteral("DiskCapacityBar"),
                          {{QStringLiteral("usedFraction"), c.fraction}}, QSize(200, 6));
        ASSERT_EQ(scene.errors(), QString());
        EXPECT_EQ(scene.item()->implicitHeight(), 6);
        QQuickItem* fill = scene.find(QStringLiteral("capacityFill"));
        ASSERT_NE(fill, nullptr);
        EXPECT_DOUBLE_EQ(fill->width(), c.fill) << c.fraction;
        EXPECT_EQ(scene.item()->property("levelColor").value<QColor>(), c.color) << c.fraction;
        EXPECT_EQ(scene.messages(), QStringList());
    }
}

TEST(DiskFileSystemBadge, ReadOnlyCapsuleOnlyForReadOnlyVolumes)
{
    TempHome home;
    // The language is fixed before any badge is made, because the word for an unknown file system
    // is translated and the table expects the English one.
    ScopedEnv language("LANGUAGE", QByteArray("en"));
    // The colour follows the file system and not the read-only state: a read-only APFS volume
    // keeps the success colour. A name the badge does not know, such as "zfs", is shown as
    // "Other".
    const struct {
        const char* fs;
        bool readOnly;
        const char* text;
        QColor color;
    } cases[] = {
        {"NTFS", true, "NTFS", VexaGlassTokens::warning()},
        {"APFS", true, "APFS", VexaGlassTokens::success()},
        {"ExFAT", false, "ExFAT", DiskVisualStyle::fileSystemBlue()},
        {"Linux", false, "Linux", VexaGlassTokens::textSecondary()},
        {"zfs", false, "Other", VexaGlassTokens::textSecondary()},
    };
    for (const auto& c : cases) {
        // With fitToWindow false the badge keeps the size it gives itself instead of being
        // stretched to 120 by 24.
        ScreenScene scene(QStringLiteral("DiskFileSystemBadge"),
                          {{QStringLiteral("fs"), QString::fromUtf8(c.fs)},
                           {QStringLiteral("isReadOnly"), c.readOnly}},
                          QSize(120, 24), false);
        ASSERT_EQ(scene.errors(), QString());
        const QStringList texts = shownTexts(scene.item());
        // value(0) gives an empty string when no text is shown, so an empty badge fails here
        // without an index out of range. The file system's name has to come before the "RO" mark.
        EXPECT_EQ(texts.value(0), QString::fromUtf8(c.text));
        EXPECT_EQ(texts.contains(QStringLiteral("RO")), c.readOnly) << c.fs;
        EXPECT_EQ(scene.find(QStringLiteral("readOnlyCapsule")) != nullptr, c.readOnly);
        EXPECT_EQ(colorOf(scene.item(), "badgeColor"), c.color) << c.fs;
        EXPECT_TRUE(hasContent(scene.render()));
        EXPECT_EQ(scene.messages(), QStringList());
    }
}

// The badge names the bus in the language it is given (the screen's), else in the current one.
TEST(DiskProtocolBadge, SymbolAndTextOfTheBus)
{
    TempHome home;
    ScopedEnv language("LANGUAGE", QByteArray("en"));
    // An empty label lets the badge find its own text, and an unknown bus falls back to "Storage".
    // A given label is shown as it is, here in Turkish although the language is set to English.
    const struct {
        const char* bus;
        const char* label;
        const char* shown;
    } cases[] = {
        {"SATA", "", "SATA"},
        {"Storage", "", "Storage"},
        {"something else", "", "Storage"},
        {"Disk Image", "Disk Kalıbı", "Disk Kalıbı"},
    };
    for (const auto& c : cases) {
        ScreenScene scene(QStringLiteral("DiskProtocolBadge"),
                          {{QStringLiteral("bus"), QString::fromUtf8(c.bus)},
                           {QStringLiteral("label"), QString::fromUtf8(c.label)}},
                          QSize(120, 24), false);
        ASSERT_EQ(scene.errors(), QString());
        // The whole list is compared, so the badge must show exactly one Text item.
        EXPECT_EQ(shownTexts(scene.item()), QStringList{QString::fromUtf8(c.shown)}) << c.bus;
        EXPECT_EQ(scene.messages(), QStringList());
    }
}
