#include "Suite/VexaSuiteApp.h"

#include "SuiteTestSupport.h"
#include "VexaTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

using suitetest::TemporaryHome;

TEST(VexaSuiteApp, CatalogShape)
{
    const auto& all = VexaSuiteApps::allCases();
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all[38], VexaSuiteApp::vexaDisk);
    QSet<QString> seen;
    for (int i = 0; i < int(all.size()); ++i) {
        const QString raw = VexaSuiteApps::rawValue(all[i]);
        EXPECT_EQ(VexaSuiteApps::index(all[i]), i);
        EXPECT_TRUE(raw.startsWith(QStringLiteral("Vexa")) && raw.at(4).isUpper())
            << qPrintable(raw);
        EXPECT_GE(raw.size(), 6);
        EXPECT_LE(raw.size(), 14);
        EXPECT_FALSE(VexaSuiteApps::symbolName(all[i]).isEmpty());
        EXPECT_EQ(VexaSuiteApps::fromRawValue(raw), all[i]);
        seen.insert(raw);
    }
    EXPECT_EQ(seen.size(), 50);
    for (const char* publisher :
         {"VexaRAM", "VexaPulse", "VexaKill", "VexaMixer", "VexaMusic", "VexaFocus", "VexaTask"})
        EXPECT_TRUE(seen.contains(QLatin1String(publisher))) << publisher;
}

TEST(VexaSuiteApp, DiskRow)
{
    const auto disk = VexaSuiteApp::vexaDisk;
    EXPECT_EQ(VexaSuiteApps::rawValue(disk), QStringLiteral("VexaDisk"));
    EXPECT_EQ(VexaSuiteApps::id(disk), QStringLiteral("VexaDisk"));
    EXPECT_EQ(VexaSuiteApps::bundleIdentifier(disk), QStringLiteral("com.corvanton.vexadisk"));
    EXPECT_EQ(VexaSuiteApps::symbolName(disk),
              QStringLiteral("externaldrive.fill.badge.checkmark"));
    EXPECT_EQ(VexaSuiteApps::bundleIdentifier(VexaSuiteApp::vexaRAM),
              QStringLiteral("com.corvanton.vexaram"));
}

TEST(VexaSuiteApp, RawValuesAreExactAndJsonIsABareString)
{
    EXPECT_FALSE(VexaSuiteApps::fromRawValue(u"vexadisk"));
    EXPECT_FALSE(VexaSuiteApps::fromRawValue(u" VexaDisk"));
    EXPECT_FALSE(VexaSuiteApps::fromRawValue(u""));

    QJsonArray array{VexaSuiteApps::toJson(VexaSuiteApp::vexaDisk)};
    EXPECT_EQ(QJsonDocument(array).toJson(QJsonDocument::Compact), QByteArray(R"(["VexaDisk"])"));
    EXPECT_EQ(VexaSuiteApps::fromJson(QJsonValue(QStringLiteral("VexaDisk"))),
              VexaSuiteApp::vexaDisk);
    EXPECT_FALSE(VexaSuiteApps::fromJson(QJsonValue(QStringLiteral("vexadisk"))));
    EXPECT_FALSE(VexaSuiteApps::fromJson(QJsonValue(38)));
}

TEST(VexaSuiteApp, InstalledBundleInTheUsersFolderWins)
{
    TemporaryHome home;
    // A name nobody installs system-wide, so /Applications never interferes.
    const auto app = VexaSuiteApp::vexaSheets;
    EXPECT_FALSE(VexaSuiteApps::installedURL(app));
    EXPECT_FALSE(VexaSuiteApps::isInstalled(app));
    EXPECT_FALSE(VexaSuiteApps::launch(app));

    const QString bundle = home.makeBundle(QStringLiteral("VexaSheets"));
    EXPECT_EQ(VexaSuiteApps::installedURL(app), bundle);
    EXPECT_TRUE(VexaSuiteApps::isInstalled(app));
}

TEST(VexaSuiteApp, RunningByBusNameInAnyCase)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    VEXA_REQUIRE(bus.isConnected(), "no D-Bus session bus");
    TemporaryHome home;
    const auto app = VexaSuiteApp::vexaCalendar;
    EXPECT_FALSE(VexaSuiteApps::isRunning(app));
    const QString name = QStringLiteral("COM.CORVANTON.VEXACALENDAR");
    ASSERT_TRUE(bus.registerService(name));
    EXPECT_TRUE(VexaSuiteApps::isRunning(app));
    // Running but not installed: launch activates and starts nothing.
    EXPECT_TRUE(VexaSuiteApps::launch(app));
    bus.unregisterService(name);
    EXPECT_FALSE(VexaSuiteApps::isRunning(app));
}

TEST(VexaSuiteApp, RunningByProcessNameInAnyCase)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("vexatimer"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    const auto app = VexaSuiteApp::vexaTimer;
    EXPECT_FALSE(VexaSuiteApps::isRunning(app));
    QProcess process;
    process.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_TRUE(VexaSuiteApps::isRunning(app));
    process.kill();
    process.waitForFinished();
    EXPECT_FALSE(VexaSuiteApps::isRunning(app));
}

TEST(VexaSuiteApp, LaunchStartsTheInstalledBundle)
{
    TemporaryHome home;
    const auto app = VexaSuiteApp::vexaHabit;
    const QString bundle = home.makeBundle(QStringLiteral("VexaHabit"));
    const QString marker = home.path() + QStringLiteral("/started");
    vexa::test::writeScript(bundle + QStringLiteral("/Contents/MacOS/VexaHabit"),
                            "touch '" + marker.toUtf8() + "'");

    EXPECT_TRUE(VexaSuiteApps::launch(app));
    for (int i = 0; i < 100 && !QFile::exists(marker); ++i)
        QThread::msleep(50);
    EXPECT_TRUE(QFile::exists(marker));
}
