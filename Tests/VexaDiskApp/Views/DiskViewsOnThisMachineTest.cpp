// Every screen over the real engines and the bundled tools, showing this machine's disks as
// they are (nothing is changed: one scan, reading SMART where the system allows it).

#include "DiskViewTestKit.h"

using namespace vexa::test;
using namespace vexa::test::views;

namespace {

// Builds a studio over the real engines and scans once. A scan that fails or runs out of time is
// recorded as a failure, but the studio is still returned and the screens are loaded over it.
std::unique_ptr<Studio> machineStudio()
{
    guiApplication();
    // The tool paths are given by position, so their order has to match the members of ToolPaths.
    auto engines = std::make_shared<DiskStudioSystemEngines>(DiskStudioSystemEngines::ToolPaths{
        bundleHelper(QStringLiteral("diskutil")), bundleHelper(QStringLiteral("osascript")),
        bundleHelper(QStringLiteral("hdiutil")), bundleHelper(QStringLiteral("vexadisk-flash"))});
    auto studio = std::make_unique<Studio>(engines);
    EXPECT_TRUE(Studio::wait(studio->vm().refreshAll(), 60000));
    return studio;
}

} // namespace

TEST(DiskViewsOnThisMachine, EveryScreenLoadsAndShowsWhatWasFound)
{
    auto studio = machineStudio();
    const QVariantList sizes{64, 128, 256, 512, 1024};
    const struct {
        const char* type;
        QVariantMap extra;
        QSize size;
    } screens[] = {
        {"DrivesOverviewView", {}, QSize(860, 1200)},
        {"BenchmarkAndSmartView", {{QStringLiteral("sampleSizes"), sizes}}, QSize(860, 900)},
        {"DiskSettingsView", {}, QSize(520, 390)},
        {"DiskSidebarView", {}, QSize(232, 620)},
    };
    // One studio serves all four screens, so the machine is scanned once, and each scene is gone
    // before the next is made.
    for (const auto& s : screens) {
        ScreenScene scene(QString::fromUtf8(s.type), withViewModel(*studio, s.extra), s.size);
        ASSERT_EQ(scene.errors(), QString()) << s.type;
        EXPECT_TRUE(hasContent(scene.render())) << s.type;
        // The disks of this machine are not known in advance, so the expected numbers come from
        // the view model. With no visible disk there must be no title and the empty state must
        // show.
        if (QLatin1String(s.type) == QLatin1String("DrivesOverviewView")) {
            EXPECT_EQ(scene.findAll(QStringLiteral("diskTitle")).size(),
                      studio->vm().visibleDisks().size());
            EXPECT_EQ(scene.find(QStringLiteral("emptyState")) != nullptr,
                      studio->vm().visibleDisks().isEmpty());
        }
        // One score is expected per SMART report, which also holds when the system allows none to
        // be read.
        if (QLatin1String(s.type) == QLatin1String("BenchmarkAndSmartView"))
            EXPECT_EQ(scene.findAll(QStringLiteral("healthScore")).size(),
                      qsizetype(studio->vm().smartReports().size()));
        EXPECT_EQ(scene.messages(), QStringList()) << s.type;
    }
}
