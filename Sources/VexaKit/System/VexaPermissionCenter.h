#pragma once

#include "Utilities/VexaEnum.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The privacy permissions the kit knows. The raw value is the case name.
enum class VexaSystemPermissionKind {
    accessibility,
    screenRecording,
    systemAudio,
    fullDiskAccess,
    filesAndFolders,
    automation,
    camera,
    microphone,
    localNetwork,
};

template <> struct VexaEnumTraits<VexaSystemPermissionKind> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaSystemPermissionKind::accessibility, u"accessibility"},
        VexaEnumEntry{VexaSystemPermissionKind::screenRecording, u"screenRecording"},
        VexaEnumEntry{VexaSystemPermissionKind::systemAudio, u"systemAudio"},
        VexaEnumEntry{VexaSystemPermissionKind::fullDiskAccess, u"fullDiskAccess"},
        VexaEnumEntry{VexaSystemPermissionKind::filesAndFolders, u"filesAndFolders"},
        VexaEnumEntry{VexaSystemPermissionKind::automation, u"automation"},
        VexaEnumEntry{VexaSystemPermissionKind::camera, u"camera"},
        VexaEnumEntry{VexaSystemPermissionKind::microphone, u"microphone"},
        VexaEnumEntry{VexaSystemPermissionKind::localNetwork, u"localNetwork"},
    };
};

namespace VexaSystemPermission {
// The identifier of a kind: its raw value.
inline QString id(VexaSystemPermissionKind kind)
{
    return rawValue(kind);
}
// The deep link to the kind's privacy pane of the system settings. Kept as data: Linux has no
// such panes, so nothing here opens it (see VexaPermissionCenter::openSystemSettings).
std::optional<QUrl> settingsURL(VexaSystemPermissionKind kind);
} // namespace VexaSystemPermission

// The code-signing identity of an application.
class VexaCodeSignatureStatus {
public:
    enum class Kind { stableCertificate, adHocCDHash, unsignedCode, unknown };

    static VexaCodeSignatureStatus stableCertificate(const QString& requirement)
    {
        return {Kind::stableCertificate, requirement};
    }
    static VexaCodeSignatureStatus adHocCDHash(const QString& requirement)
    {
        return {Kind::adHocCDHash, requirement};
    }
    static VexaCodeSignatureStatus unsignedCode() { return {Kind::unsignedCode, {}}; }
    static VexaCodeSignatureStatus unknown() { return {Kind::unknown, {}}; }

    Kind kind() const { return kind_; }
    // The designated-requirement text for the two signed cases; empty otherwise.
    QString requirement() const { return requirement_; }
    // The requirement text, or "unsigned" / "unknown".
    QString requirementSummary() const;
    bool isStableForTCC() const { return kind_ == Kind::stableCertificate; }

    friend bool operator==(const VexaCodeSignatureStatus&,
                           const VexaCodeSignatureStatus&) = default;

private:
    VexaCodeSignatureStatus(Kind kind, const QString& requirement)
        : kind_(kind), requirement_(requirement)
    {
    }
    Kind kind_;
    QString requirement_;
};

// Folders that privacy protection guards.
enum class VexaProtectedFolderCategory {
    desktop,
    documents,
    downloads,
    removableVolume,
    networkVolume,
    libraryAppData,
    photosLibrary,
    mediaLibrary,
};

template <> struct VexaEnumTraits<VexaProtectedFolderCategory> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaProtectedFolderCategory::desktop, u"desktop"},
        VexaEnumEntry{VexaProtectedFolderCategory::documents, u"documents"},
        VexaEnumEntry{VexaProtectedFolderCategory::downloads, u"downloads"},
        VexaEnumEntry{VexaProtectedFolderCategory::removableVolume, u"removableVolume"},
        VexaEnumEntry{VexaProtectedFolderCategory::networkVolume, u"networkVolume"},
        VexaEnumEntry{VexaProtectedFolderCategory::libraryAppData, u"libraryAppData"},
        VexaEnumEntry{VexaProtectedFolderCategory::photosLibrary, u"photosLibrary"},
        VexaEnumEntry{VexaProtectedFolderCategory::mediaLibrary, u"mediaLibrary"},
    };
};

// Probes and path rules around privacy protection.
//
// Linux (X11) has no privacy gate of the kind these probes ask about; each probe answers what is
// true for this process here:
// - accessibility and screen capture: any client of an X11 display may read the screen and
//   drive other windows (XTEST), so both are true exactly when an X11 display is reachable (and
//   the session is not a Wayland one, where X clients see only other X clients).
// - full disk access: there is no privacy layer above the file permissions, so it is granted
//   whenever the home folder itself can be opened.
// - code signatures: Linux programs carry none; an existing program is `unsigned`.
// The folder classification and the folder-walk guard are pure path rules and behave exactly the
// same on every platform.
namespace VexaPermissionCenter {
bool isAccessibilityGranted(bool prompt);
bool isScreenRecordingGranted();
bool isFullDiskAccessGranted(const QString& homeDirectory, bool includeSystemTCCProbe);
VexaCodeSignatureStatus codeSignatureStatus(const QString& path);
VexaCodeSignatureStatus classifyCodeRequirement(const QString& requirement);
std::optional<VexaProtectedFolderCategory> classifyProtectedFolder(const QString& path,
                                                                   const QString& homeDirectory);
bool shouldSkipSubdirectoryToAvoidTCCPrompts(const QString& path, const QString& explicitRootPath,
                                             bool hasFullDiskAccess, const QString& homeDirectory);
// Linux has no privacy panes to open: the link stays data and nothing is launched.
void openSystemSettings(VexaSystemPermissionKind kind);
} // namespace VexaPermissionCenter

namespace detail {
// A path as the permission rules and the bookmark store compare it: a leading "~" or "~user"
// expanded, made absolute against the working folder, "." and ".." removed (symbolic links are
// not resolved), no trailing "/" (except for "/" itself).
QString normalizedFilePath(const QString& path);
} // namespace detail
