#include "Utilities/VexaError.h"

#include <gtest/gtest.h>

namespace {
class SampleError : public VexaError {
public:
    QString localizedDescription() const override { return QStringLiteral("Şu disk meşgul"); }
};
} // namespace

TEST(VexaError, WhatCarriesTheDescriptionAsUtf8)
{
    try {
        throw SampleError();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Şu disk meşgul");
    }
}
