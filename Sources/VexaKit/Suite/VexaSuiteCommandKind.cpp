/*
 * Ties each suite command to its text name and to the way it is delivered. One table holds the
 * names and one the style letters, and both are read by the enum's numeric value, so enum, names
 * and letters must keep the same order and length. An outgoing command turns its kind into the
 * name for the JSON envelope, and an incoming name is turned back into a kind or into none. The
 * style lookup tells a sender which route a kind takes. Apart from the constant tables, the only
 * state is a list of kinds built on first use.
 */
#include "Suite/VexaSuiteCommandKind.h"

// Every kind in declaration order; the owner's prefix starts each raw value.
const std::array<VexaEnumEntry<VexaSuiteCommandKind>, 139>
    VexaEnumTraits<VexaSuiteCommandKind>::entries = {{
        {VexaSuiteCommandKind::ramSmartOffload, u"ramSmartOffload"},
        {VexaSuiteCommandKind::ramThawAll, u"ramThawAll"},
        {VexaSuiteCommandKind::ramOpenDiskLab, u"ramOpenDiskLab"},
        {VexaSuiteCommandKind::ramPurgeInactive, u"ramPurgeInactive"},
        {VexaSuiteCommandKind::ramFreezeApp, u"ramFreezeApp"},
        {VexaSuiteCommandKind::ramThawApp, u"ramThawApp"},
        {VexaSuiteCommandKind::ramCreateRAMDisk, u"ramCreateRAMDisk"},
        {VexaSuiteCommandKind::ramEjectRAMDisk, u"ramEjectRAMDisk"},
        {VexaSuiteCommandKind::ramToggleMenuGauge, u"ramToggleMenuGauge"},
        {VexaSuiteCommandKind::ramOpenDashboard, u"ramOpenDashboard"},
        {VexaSuiteCommandKind::ramReportStatus, u"ramReportStatus"},
        {VexaSuiteCommandKind::killAllFrozen, u"killAllFrozen"},
        {VexaSuiteCommandKind::killOpenCrosshair, u"killOpenCrosshair"},
        {VexaSuiteCommandKind::killToggleQuickHUD, u"killToggleQuickHUD"},
        {VexaSuiteCommandKind::killOpenAnalytics24h, u"killOpenAnalytics24h"},
        {VexaSuiteCommandKind::killQuitApp, u"killQuitApp"},
        {VexaSuiteCommandKind::killTerminateProcess, u"killTerminateProcess"},
        {VexaSuiteCommandKind::killInspectProcess, u"killInspectProcess"},
        {VexaSuiteCommandKind::killOpenDashboard, u"killOpenDashboard"},
        {VexaSuiteCommandKind::killOpenSettings, u"killOpenSettings"},
        {VexaSuiteCommandKind::pulseToggleHUD, u"pulseToggleHUD"},
        {VexaSuiteCommandKind::pulseOpenThermalsPower, u"pulseOpenThermalsPower"},
        {VexaSuiteCommandKind::pulseSnapshot, u"pulseSnapshot"},
        {VexaSuiteCommandKind::pulseTopProcesses, u"pulseTopProcesses"},
        {VexaSuiteCommandKind::pulseOpenDashboard, u"pulseOpenDashboard"},
        {VexaSuiteCommandKind::taskAddTask, u"taskAddTask"},
        {VexaSuiteCommandKind::taskListToday, u"taskListToday"},
        {VexaSuiteCommandKind::taskCompleteTask, u"taskCompleteTask"},
        {VexaSuiteCommandKind::taskToggleTodayPanel, u"taskToggleTodayPanel"},
        {VexaSuiteCommandKind::taskOpenTask, u"taskOpenTask"},
        {VexaSuiteCommandKind::taskOpenPlanner, u"taskOpenPlanner"},
        {VexaSuiteCommandKind::focusStartSession, u"focusStartSession"},
        {VexaSuiteCommandKind::focusStopSession, u"focusStopSession"},
        {VexaSuiteCommandKind::focusToggleDoNotDisturb, u"focusToggleDoNotDisturb"},
        {VexaSuiteCommandKind::focusOpenStats, u"focusOpenStats"},
        {VexaSuiteCommandKind::focusToggleMiniTimer, u"focusToggleMiniTimer"},
        {VexaSuiteCommandKind::mindAsk, u"mindAsk"},
        {VexaSuiteCommandKind::mindSummarizeClipboard, u"mindSummarizeClipboard"},
        {VexaSuiteCommandKind::mindOpenChat, u"mindOpenChat"},
        {VexaSuiteCommandKind::mindRewriteSelection, u"mindRewriteSelection"},
        {VexaSuiteCommandKind::mindOpenSettings, u"mindOpenSettings"},
        {VexaSuiteCommandKind::mindToggleQuickPrompt, u"mindToggleQuickPrompt"},
        {VexaSuiteCommandKind::omniShowPalette, u"omniShowPalette"},
        {VexaSuiteCommandKind::omniReindex, u"omniReindex"},
        {VexaSuiteCommandKind::omniRunAction, u"omniRunAction"},
        {VexaSuiteCommandKind::omniOpenSettings, u"omniOpenSettings"},
        {VexaSuiteCommandKind::notesCreateNote, u"notesCreateNote"},
        {VexaSuiteCommandKind::notesAppendNote, u"notesAppendNote"},
        {VexaSuiteCommandKind::notesOpenNote, u"notesOpenNote"},
        {VexaSuiteCommandKind::notesOpenQuickNote, u"notesOpenQuickNote"},
        {VexaSuiteCommandKind::calendarListAgenda, u"calendarListAgenda"},
        {VexaSuiteCommandKind::calendarOpenDay, u"calendarOpenDay"},
        {VexaSuiteCommandKind::calendarNewEvent, u"calendarNewEvent"},
        {VexaSuiteCommandKind::mailCheckInbox, u"mailCheckInbox"},
        {VexaSuiteCommandKind::mailCompose, u"mailCompose"},
        {VexaSuiteCommandKind::mailOpenInbox, u"mailOpenInbox"},
        {VexaSuiteCommandKind::translateText, u"translateText"},
        {VexaSuiteCommandKind::translateOpenWindow, u"translateOpenWindow"},
        {VexaSuiteCommandKind::ocrRecognizeFile, u"ocrRecognizeFile"},
        {VexaSuiteCommandKind::ocrCaptureRegion, u"ocrCaptureRegion"},
        {VexaSuiteCommandKind::clipCopyText, u"clipCopyText"},
        {VexaSuiteCommandKind::clipClearHistory, u"clipClearHistory"},
        {VexaSuiteCommandKind::clipShowHistory, u"clipShowHistory"},
        {VexaSuiteCommandKind::snippetsOpenLibrary, u"snippetsOpenLibrary"},
        {VexaSuiteCommandKind::timerStartCountdown, u"timerStartCountdown"},
        {VexaSuiteCommandKind::timerStopAll, u"timerStopAll"},
        {VexaSuiteCommandKind::timerOpenTimers, u"timerOpenTimers"},
        {VexaSuiteCommandKind::habitCheckIn, u"habitCheckIn"},
        {VexaSuiteCommandKind::habitOpenTracker, u"habitOpenTracker"},
        {VexaSuiteCommandKind::habitOpenStats, u"habitOpenStats"},
        {VexaSuiteCommandKind::launcherOpenApp, u"launcherOpenApp"},
        {VexaSuiteCommandKind::launcherShowGrid, u"launcherShowGrid"},
        {VexaSuiteCommandKind::diskRefreshDrives, u"diskRefreshDrives"},
        {VexaSuiteCommandKind::diskEjectAllExternal, u"diskEjectAllExternal"},
        {VexaSuiteCommandKind::diskInspectLocks, u"diskInspectLocks"},
        {VexaSuiteCommandKind::diskOpenFlasher, u"diskOpenFlasher"},
        {VexaSuiteCommandKind::diskOpenBenchmark, u"diskOpenBenchmark"},
        {VexaSuiteCommandKind::dockToggleAutohide, u"dockToggleAutohide"},
        {VexaSuiteCommandKind::dockOpenSettings, u"dockOpenSettings"},
        {VexaSuiteCommandKind::shotCaptureScreen, u"shotCaptureScreen"},
        {VexaSuiteCommandKind::shotCaptureWindow, u"shotCaptureWindow"},
        {VexaSuiteCommandKind::shotOpenEditor, u"shotOpenEditor"},
        {VexaSuiteCommandKind::windowMoveApp, u"windowMoveApp"},
        {VexaSuiteCommandKind::windowRestoreLayout, u"windowRestoreLayout"},
        {VexaSuiteCommandKind::windowOpenLayouts, u"windowOpenLayouts"},
        {VexaSuiteCommandKind::musicPlay, u"musicPlay"},
        {VexaSuiteCommandKind::musicPause, u"musicPause"},
        {VexaSuiteCommandKind::musicNextTrack, u"musicNextTrack"},
        {VexaSuiteCommandKind::musicShowMiniPlayer, u"musicShowMiniPlayer"},
        {VexaSuiteCommandKind::musicOpenLibrary, u"musicOpenLibrary"},
        {VexaSuiteCommandKind::mixerMuteApp, u"mixerMuteApp"},
        {VexaSuiteCommandKind::mixerToggleMuteAll, u"mixerToggleMuteAll"},
        {VexaSuiteCommandKind::mixerResetVolumes, u"mixerResetVolumes"},
        {VexaSuiteCommandKind::mixerShowPanel, u"mixerShowPanel"},
        {VexaSuiteCommandKind::mixerOpenSettings, u"mixerOpenSettings"},
        {VexaSuiteCommandKind::playerOpenFile, u"playerOpenFile"},
        {VexaSuiteCommandKind::playerPause, u"playerPause"},
        {VexaSuiteCommandKind::playerOpenPlaylist, u"playerOpenPlaylist"},
        {VexaSuiteCommandKind::recordStartCapture, u"recordStartCapture"},
        {VexaSuiteCommandKind::recordStopCapture, u"recordStopCapture"},
        {VexaSuiteCommandKind::recordOpenRecordings, u"recordOpenRecordings"},
        {VexaSuiteCommandKind::castStopCasting, u"castStopCasting"},
        {VexaSuiteCommandKind::castOpenDevices, u"castOpenDevices"},
        {VexaSuiteCommandKind::castMirrorDisplay, u"castMirrorDisplay"},
        {VexaSuiteCommandKind::convertFile, u"convertFile"},
        {VexaSuiteCommandKind::convertOpenQueue, u"convertOpenQueue"},
        {VexaSuiteCommandKind::cleanListCaches, u"cleanListCaches"},
        {VexaSuiteCommandKind::cleanScanPath, u"cleanScanPath"},
        {VexaSuiteCommandKind::cleanOpenReport, u"cleanOpenReport"},
        {VexaSuiteCommandKind::batteryReadHealth, u"batteryReadHealth"},
        {VexaSuiteCommandKind::batteryReadCycleCount, u"batteryReadCycleCount"},
        {VexaSuiteCommandKind::batteryOpenHistory, u"batteryOpenHistory"},
        {VexaSuiteCommandKind::thermalReadSensors, u"thermalReadSensors"},
        {VexaSuiteCommandKind::thermalOpenSensors, u"thermalOpenSensors"},
        {VexaSuiteCommandKind::netSnapshot, u"netSnapshot"},
        {VexaSuiteCommandKind::netOpenTraffic, u"netOpenTraffic"},
        {VexaSuiteCommandKind::wifiScanNetworks, u"wifiScanNetworks"},
        {VexaSuiteCommandKind::wifiTogglePower, u"wifiTogglePower"},
        {VexaSuiteCommandKind::wifiOpenAnalyzer, u"wifiOpenAnalyzer"},
        {VexaSuiteCommandKind::firewallToggleEnforcement, u"firewallToggleEnforcement"},
        {VexaSuiteCommandKind::firewallBlockApp, u"firewallBlockApp"},
        {VexaSuiteCommandKind::firewallOpenRules, u"firewallOpenRules"},
        {VexaSuiteCommandKind::shieldScanPath, u"shieldScanPath"},
        {VexaSuiteCommandKind::shieldOpenReport, u"shieldOpenReport"},
        {VexaSuiteCommandKind::portListListeners, u"portListListeners"},
        {VexaSuiteCommandKind::portOpenMonitor, u"portOpenMonitor"},
        {VexaSuiteCommandKind::dnsFlushCache, u"dnsFlushCache"},
        {VexaSuiteCommandKind::dnsOpenSettings, u"dnsOpenSettings"},
        {VexaSuiteCommandKind::syncStatus, u"syncStatus"},
        {VexaSuiteCommandKind::syncRunFolder, u"syncRunFolder"},
        {VexaSuiteCommandKind::syncOpenFolders, u"syncOpenFolders"},
        {VexaSuiteCommandKind::backupRunNow, u"backupRunNow"},
        {VexaSuiteCommandKind::backupVerifyLatest, u"backupVerifyLatest"},
        {VexaSuiteCommandKind::backupOpenSnapshots, u"backupOpenSnapshots"},
        {VexaSuiteCommandKind::dbRunQuery, u"dbRunQuery"},
        {VexaSuiteCommandKind::dbExplainQuery, u"dbExplainQuery"},
        {VexaSuiteCommandKind::dbOpenBrowser, u"dbOpenBrowser"},
        {VexaSuiteCommandKind::updateCheckAll, u"updateCheckAll"},
        {VexaSuiteCommandKind::updateOpenList, u"updateOpenList"},
    }};

namespace {

// How each kind travels, by declaration index: H headless (its tool first, else silently to the
// running target), M overlay or mini panel of the target, U a window of the target.
// One line per owner, in the order of the kinds above.
constexpr char kStyles[] = "HHUHHHHHMUH" // ram
                           "HMMUHHHUU"   // kill
                           "MUHHU"       // pulse
                           "HHHMUU"      // task
                           "HHHUM"       // focus
                           "HHUHUM"      // mind
                           "MHHU"        // omni
                           "HHUM"        // notes
                           "HUU"         // calendar
                           "HUU"         // mail
                           "HU"          // translate
                           "HM"          // ocr
                           "HHM"         // clip
                           "U"           // snippets
                           "HHU"         // timer
                           "HUU"         // habit
                           "HM"          // launcher
                           "HHUUU"       // disk
                           "HU"          // dock
                           "HHU"         // shot
                           "HHU"         // window
                           "HHHMU"       // music
                           "HHHMU"       // mixer
                           "UHU"         // player
                           "HHU"         // record
                           "HUU"         // cast
                           "HU"          // convert
                           "HHU"         // clean
                           "HHU"         // battery
                           "HU"          // thermal
                           "HU"          // net
                           "HHU"         // wifi
                           "HHU"         // firewall
                           "HU"          // shield
                           "HU"          // port
                           "HU"          // dns
                           "HHU"         // sync
                           "HHU"         // backup
                           "HHU"         // db
                           "HU";         // update
// sizeof counts the terminating zero of the joined literal, hence the minus one: 140 bytes for 139
// letters. The check catches a letter forgotten or added when the enum changes, but it sees only
// the total. Two letters in swapped places still compile and give their kinds the wrong style. A
// new kind therefore goes in at the same position in the enum, in the entries and in this string,
// and count is raised together with the array sizes written as 139.
static_assert(sizeof(kStyles) - 1 == VexaSuiteCommandKinds::count);

} // namespace

namespace VexaSuiteCommandKinds {

// Hands out the kinds in table order, which is declaration order, so the element at i is the kind
// whose index is i: element 0 is ramSmartOffload, element 72 is diskRefreshDrives and element 138
// is updateOpenList. The reference is to a static array, so callers may keep it while the program
// runs and need no copy.
const std::array<VexaSuiteCommandKind, count>& allCases()
{
    // The lambda runs once, on the first call. C++ lets one thread do the initialisation while
    // others wait for it, and later calls just return the finished array.
    static const std::array<VexaSuiteCommandKind, count> cases = [] {
        std::array<VexaSuiteCommandKind, count> all{};
        // The loop is bounded by count while the table has its own written size, so the two
        // constants must stay equal: a larger count would read past the table, a smaller one would
        // drop the last kinds.
        for (int i = 0; i < count; ++i)
            all[i] = VexaEnumTraits<VexaSuiteCommandKind>::entries[i].value;
        return all;
    }();
    return cases;
}

// Finds the name by position instead of searching: diskRefreshDrives has index 72, so entries[72]
// is read. The text is right only while the entries follow the enum's order. The index is used
// without a range check, so the kind must be a declared enumerator and not a number cast to the
// type. toString() copies the characters into a QString of the caller's own.
QString rawValue(VexaSuiteCommandKind kind)
{
    return QStringView(VexaEnumTraits<VexaSuiteCommandKind>::entries[index(kind)].raw).toString();
}

// Goes from text to kind through the shared enum template, with the same table that rawValue()
// reads. An unknown name gives an empty optional, so callers must test the result before using it.
std::optional<VexaSuiteCommandKind> fromRawValue(QStringView text)
{
    // The leading :: is needed because inside this namespace the plain name finds the non-template
    // function being defined here, which hides the global template.
    return ::fromRawValue<VexaSuiteCommandKind>(text);
}

// Reads the kind's letter from the style string by index. For killOpenCrosshair, the 11 ram
// letters take indexes 0 to 10 and killAllFrozen takes 11, so its index is 12; the letter there is
// M, the second in the kill line, and the result is overlayOrMiniUI. As with rawValue(), the kind
// must be a declared enumerator.
VexaSuiteCommandExecutionStyle executionStyle(VexaSuiteCommandKind kind)
{
    switch (kStyles[index(kind)]) {
    case 'H':
        return VexaSuiteCommandExecutionStyle::headlessFeature;
    case 'M':
        return VexaSuiteCommandExecutionStyle::overlayOrMiniUI;
    // U lands here, and so would any letter other than H and M. A further style letter needs its
    // own case above, or its kinds would be treated as windows.
    default:
        return VexaSuiteCommandExecutionStyle::openUI;
    }
}

// Overlay and window kinds both answer false, since for this question they are alike: neither is
// tried through a tool. For example, pulseSnapshot has the letter H and gives true, while
// pulseToggleHUD has M and gives false.
bool isHeadlessFeature(VexaSuiteCommandKind kind)
{
    return executionStyle(kind) == VexaSuiteCommandExecutionStyle::headlessFeature;
}

// Writes the name and not the number, so a kind inserted in the middle of the enum shifts the
// indexes without changing the meaning of commands already written. Changing a raw value, by
// contrast, changes the format that the apps exchange.
QJsonValue toJson(VexaSuiteCommandKind kind)
{
    return rawValue(kind);
}

// Undoes toJson(). An empty optional covers both a value of the wrong type and a name outside the
// vocabulary, and the caller cannot tell the two apart.
std::optional<VexaSuiteCommandKind> fromJson(const QJsonValue& value)
{
    // toString() on a number or null would give an empty string; testing the type first keeps such
    // values out of the name lookup altogether.
    if (!value.isString())
        return std::nullopt;
    return fromRawValue(value.toString());
}

} // namespace VexaSuiteCommandKinds

namespace VexaSuiteCommandExecutionStyles {

// Gives a style its text form by way of the enum's own entries in the header, independent of the
// letters H, M and U used in this file.
QString rawValue(VexaSuiteCommandExecutionStyle style)
{
    // Without the leading :: the call would pick this very function and never return, because a
    // non-template match is preferred to the global template.
    return ::rawValue(style);
}

// Takes the style names, such as "openUI", and not the table letters; "U" is not a style name.
std::optional<VexaSuiteCommandExecutionStyle> fromRawValue(QStringView text)
{
    return ::fromRawValue<VexaSuiteCommandExecutionStyle>(text);
}

} // namespace VexaSuiteCommandExecutionStyles
