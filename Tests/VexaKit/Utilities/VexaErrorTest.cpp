/*
 * Checks the text a failure shows: a VexaError hands its localized description to what() as UTF-8,
 * and VexaError::describe finds a text for whatever an exception_ptr holds.
 */
#include "Utilities/VexaError.h"

#include <gtest/gtest.h>
#include <stdexcept>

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

TEST(VexaError, DescribesAnyCaughtFailure)
{
    struct Case {
        const char* what;
        // An int has no what() to ask, and a null pointer holds no exception at all; both are
        // expected to give a text equal to QString().
        std::exception_ptr error;
        QString expected;
    } cases[] = {
        {"own error", std::make_exception_ptr(SampleError()), QStringLiteral("Şu disk meşgul")},
        {"standard exception", std::make_exception_ptr(std::runtime_error("bağlantı koptu")),
         QStringLiteral("bağlantı koptu")},
        {"no std::exception", std::make_exception_ptr(42), QString()},
        {"no failure", nullptr, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaError::describe(c.error), c.expected) << c.what;
}
