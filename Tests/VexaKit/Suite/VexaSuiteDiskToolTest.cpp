// Another suite app drives the real vexadisk-cli of the built bundle through the command bus.

#include "Suite/VexaSuiteCommandBus.h"

#include "SuiteTestSupport.h"
#include "VexaTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

TEST(VexaSuiteDiskTool, RefreshDrivesRunsTheInstalledDiskAppsTool)
{
    const QString cli = vexa::test::bundleProgram(QStringLiteral("vexadisk-cli"));
    VEXA_REQUIRE(QFileInfo(cli).isExecutable(), "vexadisk-cli is not built");
    suitetest::TemporaryHome home;
    suitetest::app();
    // The disk app "installed" for this user: the built bundle.
    QDir().mkpath(home.path() + QStringLiteral("/Applications"));
    // The tool is looked up through the Applications folder of the temporary home, so this link
    // has to exist before the path is resolved or the bus is used.
    ASSERT_TRUE(QFile::link(vexa::test::bundleDir(),
                            home.path() + QStringLiteral("/Applications/VexaDisk.app")));
    // Going on with a different path would run some other copy of the tool, so a mismatch ends the
    // test here.
    ASSERT_EQ(VexaSuiteApps::cliExecutableURL(VexaSuiteApp::vexaDisk),
              home.path() +
                  QStringLiteral("/Applications/VexaDisk.app/Contents/MacOS/vexadisk-cli"));

    QTemporaryDir base;
    VexaSuiteCommandBus bus(base.path());
    auto future = bus.execute(VexaSuiteCommandKind::diskRefreshDrives, VexaSuiteApp::vexaRAM,
                              VexaSuiteApp::vexaDisk, std::nullopt, std::nullopt, std::nullopt,
                              false, false, {}, 60);
    // The result is read only after the future has finished; a timeout ends the test instead.
    ASSERT_TRUE(suitetest::waitFor([&] { return future.isFinished(); }, 90000));
    const VexaSuiteCommandResult r = future.result();
    EXPECT_TRUE(r.succeeded) << r.stderr.toStdString();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.transport, VexaSuiteCommandTransport::cli(QStringLiteral("vexadisk-cli")));
    // Output that is not JSON gives an empty object, so the checks on ok and disks then fail
    // instead of crashing.
    const QJsonObject reply = QJsonDocument::fromJson(r.stdout.toUtf8()).object();
    EXPECT_EQ(reply.value(QStringLiteral("ok")), QJsonValue(true)) << r.stdout.toStdString();
    EXPECT_TRUE(reply.value(QStringLiteral("disks")).isArray());
    // A missing summary in the reply reads as an empty string and would equal an empty result, so
    // emptiness is ruled out before the comparison.
    EXPECT_FALSE(r.summary.isEmpty());
    EXPECT_EQ(r.summary, reply.value(QStringLiteral("summary")).toString());
    EXPECT_FALSE(QFileInfo::exists(bus.commandsDirectory())) << "the tool carried the command";
}
