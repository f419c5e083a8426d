/*
 * Answers permission questions in two ways: probes that try the thing itself (connect to the X
 * server, open the home folder, look for a file) and rules that only compare text. The path rules
 * first bring their paths into one absolute form without a trailing slash, so that plain equality
 * and prefix tests are enough. Probe results are not cached and describe the moment of the call.
 * The folder-walk guard does not probe for full disk access; its caller passes the answer in.
 */
#include "VexaPermissionCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <array>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

// The anchor of each kind's privacy pane.
constexpr std::array<std::pair<VexaSystemPermissionKind, QLatin1StringView>, 9> kSettingsAnchors{{
    {VexaSystemPermissionKind::accessibility, "Privacy_Accessibility"_L1},
    {VexaSystemPermissionKind::screenRecording, "Privacy_ScreenCapture"_L1},
    {VexaSystemPermissionKind::systemAudio, "Privacy_AudioCapture"_L1},
    {VexaSystemPermissionKind::fullDiskAccess, "Privacy_AllFiles"_L1},
    {VexaSystemPermissionKind::filesAndFolders, "Privacy_FilesAndFolders"_L1},
    {VexaSystemPermissionKind::automation, "Privacy_Automation"_L1},
    {VexaSystemPermissionKind::camera, "Privacy_Camera"_L1},
    {VexaSystemPermissionKind::microphone, "Privacy_Microphone"_L1},
    {VexaSystemPermissionKind::localNetwork, "Privacy_LocalNetwork"_L1},
}};

// Library sub-folders that are privacy traps, relative to the user's Library folder.
constexpr std::array<QLatin1StringView, 20> kTccTrapLibrarySubpaths{
    "Accounts"_L1,
    "Application Support/AddressBook"_L1,
    "Application Support/CallHistoryDB"_L1,
    "Application Support/MobileSync"_L1,
    "Application Support/com.apple.TCC"_L1,
    "Biome"_L1,
    "Calendars"_L1,
    "CloudStorage"_L1,
    "Contacts"_L1,
    "Containers"_L1,
    "Cookies"_L1,
    "Group Containers"_L1,
    "HomeKit"_L1,
    "Mail"_L1,
    "Messages"_L1,
    "Mobile Documents"_L1,
    "PersonalizationPortrait"_L1,
    "Reminders"_L1,
    "Safari"_L1,
    "Suggestions"_L1,
};

// P is `folder` itself or lies inside it.
bool isSameOrInside(const QString& path, const QString& folder)
{
    // The added slash keeps siblings apart: /home/u/Desktop2 is not inside /home/u/Desktop.
    return path == folder || path.startsWith(folder + u'/');
}

QString homeOfUser(const QString& name)
{
    if (name.isEmpty())
        return QDir::homePath();
    const QByteArray user = name.toLocal8Bit();
    // sysconf returns -1 when the system names no limit; the fixed size is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is not an error for getpwnam_r: it returns 0 and leaves the result null, so
    // both are tested.
    if (getpwnam_r(user.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    // pw_dir points into the local buffer, so it is converted to a string of its own before
    // returning.
    return QFile::decodeName(found->pw_dir);
}

bool canOpenDirectory(const QString& path)
{
    // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile by another thread.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// True when an X11 display is reachable from a session that is not a Wayland one.
bool x11DisplayReachable()
{
    // Comes before the DISPLAY test because Wayland sessions often set DISPLAY too, for their X
    // compatibility server.
    if (!qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty() ||
        qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland"_L1)
        return false;
    if (qEnvironmentVariable("DISPLAY").isEmpty())
        return false;
    // xcb_connect returns an object even when connecting fails, so the error state decides, and a
    // failed connection still has to be released.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return reachable;
}

} // namespace

namespace detail {

// Works on the text alone, whether or not the path exists. With home /home/u, "~/a/./b/../c/"
// becomes /home/u/a/c.
QString normalizedFilePath(const QString& path)
{
    QString expanded = path;
    if (expanded.startsWith(u'~')) {
        const qsizetype slash = expanded.indexOf(u'/');
        // For "~ab/x" the slash is at 3, so two characters are taken; without a slash, -1 takes
        // the rest. A bare "~" gives an empty name, meaning the current user.
        const QString user = expanded.mid(1, slash < 0 ? -1 : slash - 1);
        const QString home = homeOfUser(user);
        // With an unknown user the tilde stays, and the path is then treated as relative to the
        // working folder.
        if (!home.isEmpty())
            expanded = home + (slash < 0 ? QString() : expanded.mid(slash));
    }
    if (!expanded.startsWith(u'/'))
        expanded = QDir::currentPath() + u'/' + expanded;

    QStringList parts;
    for (const QString& part : expanded.split(u'/', Qt::SkipEmptyParts)) {
        if (part == "."_L1)
            continue;
        // At the root there is nothing left to remove, so "/../a" becomes /a.
        if (part == ".."_L1) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return u'/' + parts.join(u'/');
}

} // namespace detail

namespace VexaSystemPermission {

std::optional<QUrl> settingsURL(VexaSystemPermissionKind kind)
{
    for (const auto& [k, anchor] : kSettingsAnchors)
        if (k == kind)
            return QUrl("x-apple.systempreferences:com.apple.preference.security?"_L1 + anchor);
    // The table covers every declared kind, so this is reached only by a value outside the enum.
    return std::nullopt;
}

} // namespace VexaSystemPermission

QString VexaCodeSignatureStatus::requirementSummary() const
{
    switch (kind_) {
    case Kind::stableCertificate:
    case Kind::adHocCDHash:
        return requirement_;
    case Kind::unsignedCode:
        return u"unsigned"_s;
    case Kind::unknown:
        break;
    }
    return u"unknown"_s;
}

namespace VexaPermissionCenter {

bool isAccessibilityGranted(bool prompt)
{
    Q_UNUSED(prompt) // there is no request dialog to show: nothing gates this here
    return x11DisplayReachable();
}

bool isScreenRecordingGranted()
{
    return x11DisplayReachable();
}

bool isFullDiskAccessGranted(const QString& homeDirectory, bool includeSystemTCCProbe)
{
    // No system-wide privacy database exists here, so there is nothing more to probe.
    Q_UNUSED(includeSystemTCCProbe)
    return canOpenDirectory(detail::normalizedFilePath(homeDirectory));
}

VexaCodeSignatureStatus codeSignatureStatus(const QString& path)
{
    const QFileInfo info(detail::normalizedFilePath(path));
    // A dangling symbolic link does not exist by this test and gives unknown; a folder passes it.
    if (!info.exists())
        return VexaCodeSignatureStatus::unknown();
    return VexaCodeSignatureStatus::unsignedCode();
}

VexaCodeSignatureStatus classifyCodeRequirement(const QString& requirement)
{
    const QString trimmed = requirement.trimmed();
    if (trimmed.isEmpty())
        return VexaCodeSignatureStatus::unknown();
    // Case-folding without the user's locale: a Turkish "I" must still match "certificate".
    const QString lower = trimmed.toLower();
    // Tested before "cdhash", so a requirement naming both counts as stable. The lower-case copy
    // is only for matching; the status keeps the trimmed text in its own case.
    if (lower.contains("certificate root"_L1) || lower.contains("certificate leaf"_L1) ||
        lower.contains("anchor apple"_L1))
        return VexaCodeSignatureStatus::stableCertificate(trimmed);
    if (lower.contains("cdhash"_L1))
        return VexaCodeSignatureStatus::adHocCDHash(trimmed);
    return VexaCodeSignatureStatus::unknown();
}

std::optional<VexaProtectedFolderCategory> classifyProtectedFolder(const QString& path,
                                                                   const QString& homeDirectory)
{
    const QString p = detail::normalizedFilePath(path);
    const QString h = detail::normalizedFilePath(homeDirectory);
    // Only the library suffixes ignore case. The folder tests below use p, so /home/u/desktop is
    // not the Desktop folder.
    const QString l = p.toLower();

    // Matches the library itself or anything within it: "/a/My.photoslibrary/x" contains
    // ".photoslibrary/".
    auto endsOrContains = [&](QLatin1StringView suffix) {
        return l.endsWith(suffix) || l.contains(suffix + u'/');
    };
    // Libraries are tested before folders, so one lying on the Desktop is photosLibrary and not
    // desktop.
    if (endsOrContains(".photoslibrary"_L1))
        return VexaProtectedFolderCategory::photosLibrary;
    if (endsOrContains(".musiclibrary"_L1) || endsOrContains(".tvlibrary"_L1))
        return VexaProtectedFolderCategory::mediaLibrary;
    if (isSameOrInside(p, h + "/Desktop"_L1))
        return VexaProtectedFolderCategory::desktop;
    if (isSameOrInside(p, h + "/Documents"_L1))
        return VexaProtectedFolderCategory::documents;
    if (isSameOrInside(p, h + "/Downloads"_L1))
        return VexaProtectedFolderCategory::downloads;
    if (isSameOrInside(p, h + "/Library"_L1)) {
        // Other places in Library, such as Library/Fonts, have no category and fall through to
        // none.
        for (QLatin1StringView sub : kTccTrapLibrarySubpaths)
            if (isSameOrInside(p, h + "/Library/"_L1 + sub))
                return VexaProtectedFolderCategory::libraryAppData;
    }
    return std::nullopt;
}

bool shouldSkipSubdirectoryToAvoidTCCPrompts(const QString& path, const QString& explicitRootPath,
                                             bool hasFullDiskAccess, const QString& homeDirectory)
{
    if (hasFullDiskAccess)
        return false;
    const QString p = detail::normalizedFilePath(path);
    const QString r = detail::normalizedFilePath(explicitRootPath);
    const QString h = detail::normalizedFilePath(homeDirectory);

    // The chosen root and the folders above it are never skipped. With root /home/u/Library/Mail,
    // neither that folder nor /home/u/Library is held back, although both would match below.
    if (p == r || r.startsWith(p + u'/'))
        return false;
    const QString l = p.toLower();
    // From here on only the folder itself is matched, not what lies inside it: skipping it already
    // keeps a walk from going deeper.
    if (l.endsWith(".photoslibrary"_L1) || l.endsWith(".musiclibrary"_L1) ||
        l.endsWith(".tvlibrary"_L1))
        return true;
    if (p == h + "/Library"_L1)
        return true;
    // "/" needs its own test, since r + '/' would be "//", which no normalized home starts with.
    // Root /home with home /home/u passes the last test.
    const bool walkFromHomeOrAbove = r == h || r == "/"_L1 || h.startsWith(r + u'/');
    if (walkFromHomeOrAbove) {
        for (QLatin1StringView sub :
             {"/Desktop"_L1, "/Documents"_L1, "/Downloads"_L1, "/.Trash"_L1})
            if (p == h + sub)
                return true;
    }
    // Matters when the walk starts at Library itself: Library/Mail is then skipped, while
    // Library/Fonts is entered.
    for (QLatin1StringView sub : kTccTrapLibrarySubpaths)
        if (p == h + "/Library/"_L1 + sub)
            return true;
    return false;
}

void openSystemSettings(VexaSystemPermissionKind kind)
{
    Q_UNUSED(kind)
}

} // namespace VexaPermissionCenter
