/*
 * Checks how the header pill turns a memory summary into its tint, symbol and title, and what a
 * click on it does. The first test passes summaries through a single pill and reads the results
 * back; the second uses a Machine with a script as the memory app, which leaves a file when it is
 * started. A handler set by the host takes the click, and without one the app is started.
 */
#include "Design/SuiteWidgets/VexaVirtualMemoryHeaderPillModel.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"
#include "Design/Theme/VexaGlassTokens.h"

#include "SuiteWidgetsTestSupport.h"
#include "VexaTestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace Colors = VexaSuiteWidgetColors;
using widgettest::Machine;

// The tint goes by critical pressure first, then a pool, sparse disk or RAM disk, then warning,
// then the default cyan. Symbol and title ignore the pressure: a critical summary with a pool is
// red but still names the pool. Used swap changes the title only.
TEST(VexaVirtualMemoryHeaderPill, TintSymbolAndTitleFollowTheSummary)
{
    struct Case {
        const char* name;
        const char* pressure;
        qint64 pools;
        qint64 sparseDisks;
        qint64 ramDisks;
        qint64 swapUsed;
        QColor tint;
        const char* symbol;
        const char* title;
    } cases[] = {
        {"nothing in use", "normal", 0, 0, 0, 0, Colors::cyan(), "memorychip", "VM ON"},
        {"critical beats the pool", "critical", 1, 0, 0, 0, VexaGlassTokens::danger(),
         "externaldrive.badge.timemachine", "VM: Pool 12.00 GB"},
        {"the pool beats warning", "warning", 1, 0, 0, 0, Colors::violet(),
         "externaldrive.badge.timemachine", "VM: Pool 12.00 GB"},
        {"warning alone", "warning", 0, 0, 0, 0, VexaGlassTokens::warning(), "memorychip", "VM ON"},
        {"a sparse disk", "normal", 0, 1, 0, 0, Colors::violet(), "externaldrive.badge.timemachine",
         "VM: vDisk 0 B"},
        {"a RAM disk", "normal", 0, 0, 1, 0, Colors::violet(), "externaldrive.badge.timemachine",
         "VM: RAMDisk 0 B"},
        {"swap alone does not count", "normal", 0, 0, 0, 1'500'000'000, Colors::cyan(),
         "memorychip", "VM: Swap 1.50 GB"},
        {"other capitalisation is no pressure", "Critical", 0, 0, 0, 0, Colors::cyan(),
         "memorychip", "VM ON"},
    };
    VexaVirtualMemoryHeaderPillModel pill(VexaSuiteWidgetServices::system());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VexaVirtualMemorySummary s;
        s.pressureLevel = QString::fromLatin1(c.pressure);
        s.activeDiskPoolCount = c.pools;
        // Set in every case, even with no pool: the title must go by the pool count and not by
        // leftover bytes.
        s.diskPoolVirtualBytes = 12'000'000'000;
        s.mountedSparseDiskCount = c.sparseDisks;
        s.mountedRAMDiskCount = c.ramDisks;
        s.swapUsedBytes = c.swapUsed;
        s.swapTotalBytes = c.swapUsed > 0 ? 4'000'000'000 : 0;
        pill.setSummary(s);
        EXPECT_EQ(pill.tint(), c.tint);
        EXPECT_EQ(pill.fillColor().rgb(), c.tint.rgb());
        EXPECT_NEAR(pill.fillColor().alphaF(), 0.2, 0.01);
        EXPECT_NEAR(pill.borderColor().alphaF(), 0.45, 0.01);
        EXPECT_EQ(pill.symbol(), QString::fromLatin1(c.symbol));
        EXPECT_EQ(pill.title(), QString::fromUtf8(c.title));
    }

    // An empty summary clears the swap title of the earlier cases, so the plain title shows again.
    pill.setSummary({});
    pill.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(pill.title(), QStringLiteral("Sanal Bellek ON"));
    EXPECT_EQ(pill.toolTip(),
              QStringLiteral("Sanal Bellek aktif — VexaRAM ile yönetmek için tıklayın"));
    pill.setLanguage(VexaLanguage::en);
    EXPECT_EQ(pill.toolTip(), QStringLiteral("Virtual Memory active — click to open VexaRAM"));
}

TEST(VexaVirtualMemoryHeaderPill, ClickRunsTheHostsHandlerElseStartsTheMemoryApp)
{
    Machine machine;
    const QString started = machine.home() + QStringLiteral("/started");
    machine.install(QStringLiteral("VexaRAM"), "touch '" + started.toUtf8() + "'");

    VexaVirtualMemoryHeaderPillModel pill(machine.services());
    int taps = 0;
    pill.setOnTap([&] { ++taps; });
    pill.tap();
    EXPECT_EQ(taps, 1);
    // Gives an app started by mistake 300 ms to create its file; checked at once, the file would
    // be absent either way.
    widgettest::waitFor([] { return false; }, 300);
    EXPECT_FALSE(QFileInfo::exists(started));

    // Clearing the handler brings back the default action, and the count below must stay at 1.
    pill.setOnTap(nullptr);
    pill.tap();
    EXPECT_TRUE(widgettest::waitFor([&] { return QFileInfo::exists(started); }));
    EXPECT_EQ(taps, 1);
}
