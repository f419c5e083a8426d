#include "Platform/DiskQtRelease.h"

#include <gtest/gtest.h>

// The work-arounds for Qt's inner workings run only where they were checked: built against the
// checked release and running on that very release. A patch release that forwards the keys the
// checked one drops would have each typed twice.
TEST(DiskQtRelease, WorkAroundsRunOnlyOnTheReleaseTheyWereCheckedOnAndBuiltAgainst)
{
    const struct {
        const char* builtWith;
        const char* runningOn;
        bool checked;
    } cases[] = {
        {"6.4.2", "6.4.2", true},
        {"6.4.2", "6.4.3", false}, // a patch release of the same minor one
        {"6.4.2", "6.4.1", false},
        {"6.4.2", "6.5.0", false},
        {"6.4.3", "6.4.3", false}, // built against a release nobody checked
        {"6.4.3", "6.4.2", false},
        {"6.4.2", "6.4.20", false},
        {"6.4.2", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            diskQtReleaseIsChecked(QLatin1StringView(c.builtWith), QLatin1StringView(c.runningOn)),
            c.checked)
            << "built with " << c.builtWith << ", running on " << c.runningOn;
}
