#include "System/VexaProcessError.h"
#include "System/VexaProcessResult.h"

#include <gtest/gtest.h>

TEST(VexaProcessError, DescriptionsInEnglish)
{
    struct Case {
        VexaProcessError error;
        QString expected;
    };
    const Case cases[] = {
        {VexaProcessError::binaryNotFound(QStringLiteral("diskutil")),
         QStringLiteral("Required executable 'diskutil' was not found.")},
        {VexaProcessError::nonZeroExit(2, QStringLiteral("  \n")),
         QStringLiteral("Process exited with code 2.")},
        {VexaProcessError::nonZeroExit(-1, QString()),
         QStringLiteral("Process exited with code -1.")},
        {VexaProcessError::nonZeroExit(1, QStringLiteral("  busy \n")), QStringLiteral("busy")},
        {VexaProcessError::cancelled(), QStringLiteral("Operation cancelled.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.expected);
        EXPECT_EQ(c.error.localizedDescription(), c.expected);
    }
}

TEST(VexaProcessError, IsAVexaErrorWithItsPayload)
{
    try {
        throw VexaProcessError::nonZeroExit(7, QStringLiteral("failed"));
    } catch (const VexaError& error) {
        const auto* processError = dynamic_cast<const VexaProcessError*>(&error);
        ASSERT_NE(processError, nullptr);
        EXPECT_EQ(processError->kind(), VexaProcessError::Kind::nonZeroExit);
        EXPECT_EQ(processError->code(), 7);
        EXPECT_EQ(processError->message(), QStringLiteral("failed"));
        EXPECT_STREQ(error.what(), "failed");
    }
    EXPECT_EQ(VexaProcessError::cancelled(), VexaProcessError::cancelled());
    EXPECT_FALSE(VexaProcessError::binaryNotFound(QStringLiteral("a")) ==
                 VexaProcessError::binaryNotFound(QStringLiteral("b")));
}
