#pragma once

#include "Utilities/VexaEnum.h"

#include <QJsonValue>
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

// How a command travels (see VexaSuiteCommandBus): a headless kind is first tried through the
// target's command-line tool; an overlay or window kind always goes to the target app itself.
enum class VexaSuiteCommandExecutionStyle : quint8 {
    headlessFeature,
    overlayOrMiniUI,
    openUI,
};

// The closed vocabulary of commands between suite apps. Each owner's kinds form one unbroken run
// whose prefix names the owning app; the disk app's run is diskRefreshDrives ... diskOpenBenchmark.
// The table (raw values and styles) lives in VexaSuiteCommandKind.cpp.
enum class VexaSuiteCommandKind : quint8 {
    ramSmartOffload,
    ramThawAll,
    ramOpenDiskLab,
    ramPurgeInactive,
    ramFreezeApp,
    ramThawApp,
    ramCreateRAMDisk,
    ramEjectRAMDisk,
    ramToggleMenuGauge,
    ramOpenDashboard,
    ramReportStatus,
    killAllFrozen,
    killOpenCrosshair,
    killToggleQuickHUD,
    killOpenAnalytics24h,
    killQuitApp,
    killTerminateProcess,
    killInspectProcess,
    killOpenDashboard,
    killOpenSettings,
    pulseToggleHUD,
    pulseOpenThermalsPower,
    pulseSnapshot,
    pulseTopProcesses,
    pulseOpenDashboard,
    taskAddTask,
    taskListToday,
    taskCompleteTask,
    taskToggleTodayPanel,
    taskOpenTask,
    taskOpenPlanner,
    focusStartSession,
    focusStopSession,
    focusToggleDoNotDisturb,
    focusOpenStats,
    focusToggleMiniTimer,
    mindAsk,
    mindSummarizeClipboard,
    mindOpenChat,
    mindRewriteSelection,
    mindOpenSettings,
    mindToggleQuickPrompt,
    omniShowPalette,
    omniReindex,
    omniRunAction,
    omniOpenSettings,
    notesCreateNote,
    notesAppendNote,
    notesOpenNote,
    notesOpenQuickNote,
    calendarListAgenda,
    calendarOpenDay,
    calendarNewEvent,
    mailCheckInbox,
    mailCompose,
    mailOpenInbox,
    translateText,
    translateOpenWindow,
    ocrRecognizeFile,
    ocrCaptureRegion,
    clipCopyText,
    clipClearHistory,
    clipShowHistory,
    snippetsOpenLibrary,
    timerStartCountdown,
    timerStopAll,
    timerOpenTimers,
    habitCheckIn,
    habitOpenTracker,
    habitOpenStats,
    launcherOpenApp,
    launcherShowGrid,
    diskRefreshDrives,
    diskEjectAllExternal,
    diskInspectLocks,
    diskOpenFlasher,
    diskOpenBenchmark,
    dockToggleAutohide,
    dockOpenSettings,
    shotCaptureScreen,
    shotCaptureWindow,
    shotOpenEditor,
    windowMoveApp,
    windowRestoreLayout,
    windowOpenLayouts,
    musicPlay,
    musicPause,
    musicNextTrack,
    musicShowMiniPlayer,
    musicOpenLibrary,
    mixerMuteApp,
    mixerToggleMuteAll,
    mixerResetVolumes,
    mixerShowPanel,
    mixerOpenSettings,
    playerOpenFile,
    playerPause,
    playerOpenPlaylist,
    recordStartCapture,
    recordStopCapture,
    recordOpenRecordings,
    castStopCasting,
    castOpenDevices,
    castMirrorDisplay,
    convertFile,
    convertOpenQueue,
    cleanListCaches,
    cleanScanPath,
    cleanOpenReport,
    batteryReadHealth,
    batteryReadCycleCount,
    batteryOpenHistory,
    thermalReadSensors,
    thermalOpenSensors,
    netSnapshot,
    netOpenTraffic,
    wifiScanNetworks,
    wifiTogglePower,
    wifiOpenAnalyzer,
    firewallToggleEnforcement,
    firewallBlockApp,
    firewallOpenRules,
    shieldScanPath,
    shieldOpenReport,
    portListListeners,
    portOpenMonitor,
    dnsFlushCache,
    dnsOpenSettings,
    syncStatus,
    syncRunFolder,
    syncOpenFolders,
    backupRunNow,
    backupVerifyLatest,
    backupOpenSnapshots,
    dbRunQuery,
    dbExplainQuery,
    dbOpenBrowser,
    updateCheckAll,
    updateOpenList,
};

template <> struct VexaEnumTraits<VexaSuiteCommandExecutionStyle> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaSuiteCommandExecutionStyle::headlessFeature, u"headlessFeature"},
        VexaEnumEntry{VexaSuiteCommandExecutionStyle::overlayOrMiniUI, u"overlayOrMiniUI"},
        VexaEnumEntry{VexaSuiteCommandExecutionStyle::openUI, u"openUI"},
    };
};

// Raw values for rawValue(kind), fromRawValue<VexaSuiteCommandKind>(text) and allCases.
template <> struct VexaEnumTraits<VexaSuiteCommandKind> {
    static const std::array<VexaEnumEntry<VexaSuiteCommandKind>, 139> entries;
};

namespace VexaSuiteCommandKinds {

inline constexpr int count = 139;

const std::array<VexaSuiteCommandKind, count>& allCases();
inline int index(VexaSuiteCommandKind kind)
{
    return static_cast<int>(kind);
}

// The case name, e.g. "diskRefreshDrives"; matching is exact and case-sensitive.
QString rawValue(VexaSuiteCommandKind kind);
std::optional<VexaSuiteCommandKind> fromRawValue(QStringView text);

VexaSuiteCommandExecutionStyle executionStyle(VexaSuiteCommandKind kind);
bool isHeadlessFeature(VexaSuiteCommandKind kind);

// JSON form: a single string, the raw value.
QJsonValue toJson(VexaSuiteCommandKind kind);
std::optional<VexaSuiteCommandKind> fromJson(const QJsonValue& value);

} // namespace VexaSuiteCommandKinds

namespace VexaSuiteCommandExecutionStyles {

QString rawValue(VexaSuiteCommandExecutionStyle style);
std::optional<VexaSuiteCommandExecutionStyle> fromRawValue(QStringView text);

} // namespace VexaSuiteCommandExecutionStyles
