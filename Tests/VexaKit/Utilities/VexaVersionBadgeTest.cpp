/*
 * Checks the badge's short text, with and without the build in brackets, and its English and
 * Turkish tooltips, all from one version value.
 */
#include "Utilities/VexaVersionBadge.h"

#include <gtest/gtest.h>

TEST(VexaVersionBadge, TextAndTooltip)
{
    const VexaAppVersion version{QStringLiteral("1.4.0"), QStringLiteral("112")};
    EXPECT_EQ(VexaVersionBadge::text(version, false), "v1.4.0");
    EXPECT_EQ(VexaVersionBadge::text(version, true), "v1.4.0 (112)");
    // The tooltip always carries the build.
    EXPECT_EQ(VexaVersionBadge::tooltip(version, VexaLanguage::en),
              "Version v1.4.0 (112) — Click to view Release History & Logs");
    EXPECT_EQ(VexaVersionBadge::tooltip(version, VexaLanguage::tr),
              "Sürüm v1.4.0 (112) — Sürüm Geçmişi ve Logları görmek için tıklayın");
    // A default version has empty parts, yet the prefix and the brackets stay.
    EXPECT_EQ(VexaVersionBadge::text(VexaAppVersion(), true), "v ()");
}
