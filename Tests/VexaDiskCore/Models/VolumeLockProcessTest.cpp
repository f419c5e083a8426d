#include "Models/VolumeLockProcess.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Far above any pid the kernel hands out, so nothing on the machine answers to it.
constexpr qint32 kNoSuchPid = 999999901;

VolumeLockProcess named(const QString& name, qint32 pid = kNoSuchPid)
{
    return VolumeLockProcess(pid, name, {}, QStringLiteral("cwd"), QStringLiteral("/media/x"),
                             QStringLiteral("ann"));
}

} // namespace

TEST(VolumeLockProcess, TellsProtectedSystemProcesses)
{
    const struct {
        const char* name;
        qint32 pid;
        bool protectedProcess;
    } cases[] = {
        {"zsh", 0, true},
        {"zsh", 1, true},
        {"zsh", -5, true},
        {"zsh", static_cast<qint32>(::getpid()), true},
        {"zsh", kNoSuchPid, false},
        {"WindowServer", kNoSuchPid, true},
        {"WINDOWSERVER", kNoSuchPid, true},
        {"WindowServer2", kNoSuchPid, false},
        {"WindowSer", kNoSuchPid, true}, // as lsof cuts it
        {"launchd", kNoSuchPid, true},
        {"kernel_task", kNoSuchPid, true},
        {"loginwindow", kNoSuchPid, true},
        {"systemd", kNoSuchPid, true},
        {"systemd-j", kNoSuchPid, false},
        {"Xorg", kNoSuchPid, true},
        {"Xwayland", kNoSuchPid, true},
        {"gnome-she", kNoSuchPid, true},
        {"gnome-shell", kNoSuchPid, true},
        {"kwin_wayl", kNoSuchPid, true},
        {"dbus-daem", kNoSuchPid, true},
        {"dbus-daemon", kNoSuchPid, true},
        {"dbus-brok", kNoSuchPid, true},
        {"dbus", kNoSuchPid, false},
        {"gdm", kNoSuchPid, true},
        {"sddm", kNoSuchPid, true},
        {"lightdm", kNoSuchPid, true},
        {"kworker/0", kNoSuchPid, false},
        {"kthreadd", 2, true}, // a kernel thread, whatever its name
    };
    for (const auto& c : cases)
        EXPECT_EQ(named(QString::fromLatin1(c.name), c.pid).isProtectedSystemProcess(),
                  c.protectedProcess)
            << c.name << " " << c.pid;
}

TEST(VolumeLockProcess, TellsIndexingAndPreviewDaemons)
{
    const struct {
        const char* name;
        bool daemon;
    } cases[] = {{"mds", true},
                 {"mds_stores", true},
                 {"MDS", true},
                 {"com.apple.quicklook.ThumbnailsAgent", true},
                 {"QuickLookUIService", true},
                 {"Finder", true},
                 {"fseventsd", true},
                 {"tracker-miner-fs-3", true},
                 {"tracker-extract-3", true},
                 {"tracker-m", true}, // as lsof cuts it
                 {"tracker", false},
                 {"localsearch-3", true},
                 {"baloo_file_extractor", true},
                 {"gdk-pixbuf-thumbnailer", true},
                 {"Nautilus", true},
                 {"dolphin", true},
                 {"nautilus-sendto", false},
                 {"mdworker_shared", false},
                 {"Finder Sync", false},
                 {"bash", false}};
    for (const auto& c : cases)
        EXPECT_EQ(named(QString::fromLatin1(c.name)).isSpotlightOrPreviewDaemon(), c.daemon)
            << c.name;
}

TEST(VolumeLockProcess, IdentityAndJson)
{
    const VolumeLockProcess record(
        4321, QStringLiteral("vim"), QStringLiteral("/usr/bin/vim.basic"), QStringLiteral("4u"),
        QStringLiteral("/media/ann/USB/My File.txt"), QStringLiteral("ann"), 123456);
    EXPECT_EQ(record.id(), QStringLiteral("4321-4u-/media/ann/USB/My File.txt"));

    const QJsonObject json = record.toJson();
    EXPECT_EQ(json.keys(), (QStringList{"executablePath", "fileDescriptor", "lockedPath", "pid",
                                        "processName", "user"}));
    const auto decoded =
        VolumeLockProcess::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, record); // the start time is not part of the record's identity
    EXPECT_EQ(qHash(*decoded), qHash(record));

    for (const char* key :
         {"pid", "processName", "executablePath", "fileDescriptor", "lockedPath", "user"}) {
        QJsonObject missing = json;
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(VolumeLockProcess::fromJson(missing).has_value()) << key;
    }
    QJsonObject wrong = json;
    wrong.insert(QStringLiteral("pid"), QStringLiteral("4321"));
    EXPECT_FALSE(VolumeLockProcess::fromJson(wrong).has_value());
}
