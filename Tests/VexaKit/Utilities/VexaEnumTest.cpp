/*
 * Gives a sample enum its raw strings through a VexaEnumTraits specialization and checks the
 * conversions in both directions, with unknown strings giving nullopt and allCases following the
 * order of the entries.
 */
#include "Utilities/VexaEnum.h"

#include <gtest/gtest.h>

namespace {
enum class Tint { amber, deepSea };
} // namespace

template <>
struct VexaEnumTraits<Tint> {
    static constexpr std::array entries{
        VexaEnumEntry{Tint::amber, u"Amber"},
        VexaEnumEntry{Tint::deepSea, u"Derin Deniz"},
    };
};

TEST(VexaEnum, RawValuesRoundTripExactly)
{
    EXPECT_EQ(rawValue(Tint::deepSea), QStringLiteral("Derin Deniz"));
    EXPECT_EQ(fromRawValue<Tint>(u"Amber"), Tint::amber);
    EXPECT_EQ(fromRawValue<Tint>(u"amber"), std::nullopt); // case-sensitive
    EXPECT_EQ(fromRawValue<Tint>(u""), std::nullopt);
    EXPECT_EQ(allCases<Tint>(), (QList<Tint>{Tint::amber, Tint::deepSea}));
}
