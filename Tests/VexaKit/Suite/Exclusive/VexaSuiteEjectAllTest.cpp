// Another suite app asks the disk app to eject all external drives, and the real vexadisk-cli
// carries it out. The run uses a copy of the bundle whose disk tool shows an empty machine and
// refuses every action, so nothing on this machine can be ejected by the test.

#include "Suite/VexaSuiteCommandBus.h"

#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <optional>
#include <utility>

namespace {

QString makeBundleCopy(const QString& home)
{
    return vexa::test::copyBundleWithDiskTool(
        home + QStringLiteral("/Applications/VexaDisk.app"),
        "case \"$1\" in\n"
        "list) printf '%s\\n' '<?xml version=\"1.0\" encoding=\"UTF-8\"?>' "
        "'<plist version=\"1.0\"><dict><key>AllDisks</key><array/>"
        "<key>AllDisksAndPartitions</key><array/><key>VolumesFromDisks</key><array/>"
        "<key>WholeDisks</key><array/></dict></plist>';;\n"
        "*) echo \"refused by the test\" >&2; exit 1;;\n"
        "esac");
}

} // namespace

TEST(VexaSuiteEjectAll, EjectAllExternalWithNothingToEject)
{
    VEXA_REQUIRE(
        QFileInfo(vexa::test::bundleProgram(QStringLiteral("vexadisk-cli"))).isExecutable(),
        "vexadisk-cli is not built");
    static int argc = 1;
    static char name[] = "suite-eject-all";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QTemporaryDir home;
    std::optional<vexa::test::ScopedEnv> homeVariable(std::in_place, "HOME", home.path().toUtf8());
    const QString cli = makeBundleCopy(home.path());
    ASSERT_EQ(VexaSuiteApps::cliExecutableURL(VexaSuiteApp::vexaDisk), cli);

    QTemporaryDir base;
    VexaSuiteCommandBus bus(base.path());
    const VexaSuiteCommandResult r =
        bus.execute(VexaSuiteCommandKind::diskEjectAllExternal, VexaSuiteApp::vexaPulse,
                    VexaSuiteApp::vexaDisk, std::nullopt, std::nullopt, std::nullopt, false, false,
                    {}, 60)
            .result();
    homeVariable.reset();

    EXPECT_TRUE(r.succeeded) << r.stderr.toStdString();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.transport, VexaSuiteCommandTransport::cli(QStringLiteral("vexadisk-cli")));
    const QJsonObject reply = QJsonDocument::fromJson(r.stdout.toUtf8()).object();
    EXPECT_EQ(reply.value(QStringLiteral("ejected")).toArray().size(), 0) << r.stdout.toStdString();
    EXPECT_EQ(reply.value(QStringLiteral("failed")).toArray().size(), 0);
    EXPECT_FALSE(r.summary.isEmpty());
    EXPECT_EQ(r.summary, reply.value(QStringLiteral("summary")).toString());
}
