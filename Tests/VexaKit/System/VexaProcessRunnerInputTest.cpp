#include "System/VexaProcessRunner.h"

#include <gtest/gtest.h>

TEST(VexaProcessRunnerInput, FeedsStandardInputWhileDrainingBothOutputs)
{
    // More than any pipe holds in every direction at once: nothing may stall.
    QByteArray input(3 * 1024 * 1024, 'i');
    input.append('\0').append("tail");
    const auto echo = VexaProcessRunner::runWithStandardInput(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("tee /dev/stderr")},
        input);
    EXPECT_EQ(echo.exitCode, 0);
    EXPECT_TRUE(echo.stdout == input);
    EXPECT_TRUE(echo.stderr == input); // kept whole, not only its tail

    // A child that quits without reading: its status comes back, no SIGPIPE here.
    const auto quit = VexaProcessRunner::runWithStandardInput(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo no >&2; exit 7")},
        input);
    EXPECT_EQ(quit.exitCode, 7);
    EXPECT_EQ(quit.stderr, "no\n");

    const auto empty = VexaProcessRunner::runWithStandardInput(QStringLiteral("/bin/cat"), {}, {});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_TRUE(empty.stdout.isEmpty());
}
