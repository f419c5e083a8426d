/*
 * Tests permission rules carried over from macOS together with the answers that the probes give on
 * Linux. The path rules take the home folder as an argument and the signature rule takes the
 * requirement as text, so they are tested as tables of inputs and expected answers that need none
 * of the named folders on disk. The probes look at the running system instead, so their tests
 * prepare it first: a temporary home folder, or an X server with the display variables set to
 * match. Variables are changed through scoped guards, and a nested guard overrides an outer one
 * for a single check.
 */
#include "System/VexaPermissionCenter.h"

#include "VexaTestDisplay.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace Qt::StringLiterals;
using Category = VexaProtectedFolderCategory;
using vexa::test::ScopedEnv;

namespace {

// A made-up home that need not exist on the machine running the tests.
const QString kHome = u"/Users/ann"_s;

} // namespace

TEST(VexaSystemPermissionKind, CasesRawValuesAndSettingsLinks)
{
    // The loop below pairs this list with allCases() by position, so a new kind has to be added at
    // the same place in both.
    const QStringList raw = {u"accessibility"_s,  u"screenRecording"_s, u"systemAudio"_s,
                             u"fullDiskAccess"_s, u"filesAndFolders"_s, u"automation"_s,
                             u"camera"_s,         u"microphone"_s,      u"localNetwork"_s};
    const auto cases = allCases<VexaSystemPermissionKind>();
    // Stops the test on a different length, before the loop could index past the end of the
    // shorter list.
    ASSERT_EQ(cases.size(), raw.size());
    for (int i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rawValue(cases[i]), raw[i]);
        EXPECT_EQ(VexaSystemPermission::id(cases[i]), raw[i]);
        EXPECT_EQ(fromRawValue<VexaSystemPermissionKind>(raw[i]), cases[i]);
        // Asserted and not just expected, because the checks after the loop dereference such
        // links.
        ASSERT_TRUE(VexaSystemPermission::settingsURL(cases[i]).has_value());
    }
    EXPECT_EQ(
        VexaSystemPermission::settingsURL(VexaSystemPermissionKind::accessibility)->toString(),
        u"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"_s);
    EXPECT_EQ(
        VexaSystemPermission::settingsURL(VexaSystemPermissionKind::fullDiskAccess)->toString(),
        u"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"_s);
    // Raw values are matched with regard to case: "camera" is a kind, "Camera" is not.
    EXPECT_FALSE(fromRawValue<VexaSystemPermissionKind>(u"Camera"_s).has_value());
    // Opening a link does nothing here (there are no such panes) and must not fail.
    VexaPermissionCenter::openSystemSettings(VexaSystemPermissionKind::camera);

    EXPECT_EQ(allCases<VexaProtectedFolderCategory>().size(), 8);
    EXPECT_EQ(rawValue(Category::removableVolume), u"removableVolume"_s);
}

TEST(VexaPermissionCenter, ClassifiesProtectedFolders)
{
    struct Case {
        QString path;
        std::optional<Category> expected;
    };
    // Standard folders match by whole path components and with regard to case, so Desktop2 and
    // desktop are not Desktop. Photo and media libraries are known by their suffix, in either
    // spelling shown, on another volume too and for paths inside them. Within Library only certain
    // subfolders count: Containers does, while Caches and Library itself do not. Normalizing comes
    // first, so Pictures/../Desktop/./x is judged as Desktop/x.
    const Case cases[] = {
        {u"/Users/ann/Desktop/Reports"_s, Category::desktop},
        {u"/Users/ann/Desktop"_s, Category::desktop},
        {u"/Users/ann/Desktop2"_s, std::nullopt},
        {u"/Users/ann/desktop"_s, std::nullopt},
        {u"/Users/ann/Documents/a/b"_s, Category::documents},
        {u"/Users/ann/Downloads"_s, Category::downloads},
        {u"/Users/ann/Pictures/Photos Library.photoslibrary/database"_s, Category::photosLibrary},
        {u"/Volumes/X/Old.PhotosLibrary"_s, Category::photosLibrary},
        {u"/Users/ann/Movies/TV.TVLibrary"_s, Category::mediaLibrary},
        {u"/Users/ann/Music/Music.musiclibrary/x"_s, Category::mediaLibrary},
        {u"/Users/ann/Library/Application Support/AddressBook/Sources"_s, Category::libraryAppData},
        {u"/Users/ann/Library/Containers"_s, Category::libraryAppData},
        {u"/Users/ann/Library/Safari/Bookmarks.plist"_s, Category::libraryAppData},
        {u"/Users/ann/Library/Caches"_s, std::nullopt},
        {u"/Users/ann/Library"_s, std::nullopt},
        {u"/Users/ann/Library/Application Support/AddressBookX"_s, std::nullopt},
        {u"/Users/ann"_s, std::nullopt},
        // Tilde, trailing slash, "." and ".." are normalized first.
        {u"/Users/ann/Desktop/"_s, Category::desktop},
        {u"/Users/ann/Pictures/../Desktop/./x"_s, Category::desktop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaPermissionCenter::classifyProtectedFolder(c.path, kHome), c.expected)
            << c.path.toStdString();
    // The home argument may end in a slash too; it must not spoil the comparison with the path.
    EXPECT_EQ(
        VexaPermissionCenter::classifyProtectedFolder(u"/Users/ann/Desktop/x"_s, u"/Users/ann/"_s),
        Category::desktop);

    // A plain tilde is expanded from HOME, in the path as well as in the home argument, so HOME
    // has to match the made-up home here.
    const ScopedEnv home("HOME", QByteArray("/Users/ann"));
    EXPECT_EQ(VexaPermissionCenter::classifyProtectedFolder(u"~/Documents/"_s, u"~"_s),
              Category::documents);
    // "~root" is another account's home and does not follow HOME, which still points elsewhere;
    // the check expects that account to live in /root.
    EXPECT_EQ(VexaPermissionCenter::classifyProtectedFolder(u"~root/Desktop"_s, u"/root"_s),
              Category::desktop);
}

TEST(VexaPermissionCenter, FolderWalkGuard)
{
    struct Case {
        QString path;
        QString root;
        bool skip;
    };
    // root is where the walk began, path the folder it is about to enter. Coming from above, the
    // walk is stopped at Desktop, Documents, Downloads or Library, so Desktop/Sub needs no stop of
    // its own. With Library/Mail as the root, Library and Mail are open but the sibling Messages
    // is still skipped. A photo library is skipped outside the home folder too.
    const Case cases[] = {
        {u"/Users/ann/Desktop"_s, u"/"_s, true},
        {u"/Users/ann/.Trash"_s, u"/"_s, true},
        {u"/Users/ann/Library"_s, u"/"_s, true},
        {u"/Users/ann/Library/Containers"_s, u"/"_s, true},
        {u"/Users/ann/Library/Caches"_s, u"/"_s, false},
        {u"/Users/ann/Pictures"_s, u"/"_s, false},
        {u"/Users/ann/Documents"_s, u"/Users/ann"_s, true},
        {u"/Users/ann/Downloads"_s, u"/Users"_s, true},
        {u"/Users/ann/Desktop/Sub"_s, u"/Users/ann"_s, false},
        // What the user chose, and its ancestors, are always walked.
        {u"/Users/ann/Desktop"_s, u"/Users/ann/Desktop"_s, false},
        {u"/Users/ann/Library"_s, u"/Users/ann/Library/Mail"_s, false},
        {u"/Users/ann/Library/Mail"_s, u"/Users/ann/Library/Mail"_s, false},
        {u"/Users/ann/Library/Messages"_s, u"/Users/ann/Library/Mail"_s, true},
        // A walk that did not start at or above home leaves Desktop alone.
        {u"/Users/ann/Desktop"_s, u"/Volumes/Data"_s, false},
        {u"/Volumes/Data/x.PhotosLibrary"_s, u"/Volumes/Data"_s, true},
        {u"/Users/ann/Desktop/"_s, u"/"_s, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VexaPermissionCenter::shouldSkipSubdirectoryToAvoidTCCPrompts(c.path, c.root,
                                                                                false, kHome),
                  c.skip)
            << c.path.toStdString() << " in " << c.root.toStdString();
        // With the third argument true the guard is off: each row gives false, also those whose
        // skip is true.
        EXPECT_FALSE(VexaPermissionCenter::shouldSkipSubdirectoryToAvoidTCCPrompts(c.path, c.root,
                                                                                   true, kHome));
    }
}

TEST(VexaPermissionCenter, ClassifiesCodeRequirements)
{
    using K = VexaCodeSignatureStatus::Kind;
    struct Case {
        QString text;
        K kind;
    };
    // Case does not matter, and signs of a certificate win over a hash: the row with both cdhash
    // and "anchor apple" is a stable certificate. An identifier alone proves neither and stays
    // unknown, as blank text does.
    const Case cases[] = {
        {u"   \n\t"_s, K::unknown},
        {u""_s, K::unknown},
        {u"identifier x and anchor apple generic and certificate leaf[subject.OU] = X"_s,
         K::stableCertificate},
        {u"cdhash H\"abc\" or anchor apple"_s, K::stableCertificate},
        {u"  CDHASH H\"0123\"\n"_s, K::adHocCDHash},
        {u"CERTIFICATE ROOT = H\"00\""_s, K::stableCertificate},
        {u"identifier com.example"_s, K::unknown},
    };
    for (const Case& c : cases) {
        const auto status = VexaPermissionCenter::classifyCodeRequirement(c.text);
        EXPECT_EQ(status.kind(), c.kind) << c.text.toStdString();
        // The summary is the requirement in its own spelling with only the ends trimmed: the
        // CDHASH row loses its two leading spaces and the line end but keeps its capitals. Unknown
        // has a fixed summary, checked below.
        if (c.kind != K::unknown)
            EXPECT_EQ(status.requirementSummary(), c.text.trimmed());
    }
    // macOS ties a privacy grant to the code requirement. One based on a certificate still fits
    // after a rebuild, while an ad hoc cdhash names one exact build, so its grants are lost when
    // the code changes.
    EXPECT_TRUE(VexaCodeSignatureStatus::stableCertificate(u"x"_s).isStableForTCC());
    EXPECT_FALSE(VexaCodeSignatureStatus::adHocCDHash(u"x"_s).isStableForTCC());
    EXPECT_EQ(VexaCodeSignatureStatus::unsignedCode().requirementSummary(), u"unsigned"_s);
    EXPECT_EQ(VexaCodeSignatureStatus::unknown().requirementSummary(), u"unknown"_s);
    // Both are of the same kind, so equality has to compare the requirement text as well.
    EXPECT_NE(VexaCodeSignatureStatus::adHocCDHash(u"a"_s),
              VexaCodeSignatureStatus::adHocCDHash(u"b"_s));

    // Linux programs carry no signature; a path that is not there has no identity at all.
    EXPECT_EQ(VexaPermissionCenter::codeSignatureStatus(u"/proc/self/exe"_s),
              VexaCodeSignatureStatus::unsignedCode());
    EXPECT_EQ(VexaPermissionCenter::codeSignatureStatus(u"/nonexistent/App.app"_s),
              VexaCodeSignatureStatus::unknown());
}

TEST(VexaPermissionCenter, FullDiskAccessNeedsOnlyAReadableHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    EXPECT_TRUE(VexaPermissionCenter::isFullDiskAccessGranted(home.path(), true));
    // The second argument is true above and false here, and a readable home gives the same answer
    // for both.
    EXPECT_TRUE(VexaPermissionCenter::isFullDiskAccessGranted(home.path() + u"/"_s, false));
    // A home that is not there cannot be read, so the answer is no and not an error.
    EXPECT_FALSE(VexaPermissionCenter::isFullDiskAccessGranted(home.path() + u"/gone"_s, false));
}

TEST(VexaPermissionCenter, DisplayProbesFollowTheX11Display)
{
    vexa::test::XvfbDisplay display;
    VEXA_REQUIRE(display.isValid(), display.error().toStdString());
    const ScopedEnv x("DISPLAY", display.display().toLocal8Bit());
    // Cleared because the tests may be started from a Wayland session, whose variable would turn
    // the screen recording answer to false.
    const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const ScopedEnv session("XDG_SESSION_TYPE", QByteArray("x11"));
    EXPECT_TRUE(VexaPermissionCenter::isScreenRecordingGranted());
    EXPECT_TRUE(VexaPermissionCenter::isAccessibilityGranted(true));
    {
        // Wayland decides even though the X server still answers, as it would under XWayland,
        // where an X client cannot capture the windows of native Wayland programs.
        const ScopedEnv w("WAYLAND_DISPLAY", QByteArray("wayland-0"));
        EXPECT_FALSE(VexaPermissionCenter::isScreenRecordingGranted());
    }
    {
        const ScopedEnv none("DISPLAY", std::nullopt);
        EXPECT_FALSE(VexaPermissionCenter::isScreenRecordingGranted());
        EXPECT_FALSE(VexaPermissionCenter::isAccessibilityGranted(false));
    }
    {
        // A value in DISPLAY is not enough. No X server is expected at this number, so the probe
        // has to try the connection to give the right answer.
        const ScopedEnv gone("DISPLAY", QByteArray(":65000"));
        EXPECT_FALSE(VexaPermissionCenter::isScreenRecordingGranted());
    }
}
