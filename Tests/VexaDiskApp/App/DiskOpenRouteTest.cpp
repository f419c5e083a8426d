/*
 * Turns URLs and dropped files into routes and checks where each one leads: to the image flasher,
 * the lock resolver, the vault opener, a command of the app's own scheme, or nowhere. One URL goes
 * through forURL, a group opened together through forURLs, which folds its images into one route.
 * Both a file's name and its first bytes can decide, so one test writes real headers while the
 * others use bare paths or zero-filled files. Some files are also passed to StudioRootPresenter,
 * so that opening and dropping have to agree.
 */
#include "App/DiskOpenRoute.h"
#include "Views/Presenters/StudioRootPresenter.h"

#include "VexaTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Kind = DiskOpenRoute::Kind;

TEST(DiskOpenRoute, FilesGoToTheFlasherOrTheLockResolverAndOtherURLsAreCommands)
{
    struct Case {
        QString url;
        // The parts are kind, path and command; a bare pair of braces is the ignored route. In the
        // row with %FF, that byte is no valid UTF-8 and must come out as the lone surrogate
        // 0xDCFF, 0xDC00 plus 0xFF, so that the byte can be found again.
        DiskOpenRoute expected;
    } cases[] = {
        // Images, by extension in any case (also under a Turkish locale: I is i here).
        {u"file:///home/u/IMAGE.ISO"_s, {Kind::flashImage, u"/home/u/IMAGE.ISO"_s, {}}},
        {u"file:///home/u/disk.img"_s, {Kind::flashImage, u"/home/u/disk.img"_s, {}}},
        {u"file:///home/u/DISK.IMG"_s, {Kind::flashImage, u"/home/u/DISK.IMG"_s, {}}},
        {u"file:///home/u/mac.Dmg"_s, {Kind::flashImage, u"/home/u/mac.Dmg"_s, {}}},
        {u"file:///home/u/card.raw"_s, {Kind::flashImage, u"/home/u/card.raw"_s, {}}},
        {u"file:///home/u/FIRMWARE.BIN"_s, {Kind::flashImage, u"/home/u/FIRMWARE.BIN"_s, {}}},
        {u"file:///home/u/a%20b.iso"_s, {Kind::flashImage, u"/home/u/a b.iso"_s, {}}},
        {u"file:///home/u/ubuntu.tar.iso"_s, {Kind::flashImage, u"/home/u/ubuntu.tar.iso"_s, {}}},
        // The extension decides, not what the path is: a folder named like an image too.
        {u"file:///home/u/cd.iso/"_s, {Kind::flashImage, u"/home/u/cd.iso/"_s, {}}},
        // Everything else that is a file or folder: the lock resolver.
        {u"file:///home/u/notes.txt"_s, {Kind::inspectLocks, u"/home/u/notes.txt"_s, {}}},
        {u"file:///media/u/USB"_s, {Kind::inspectLocks, u"/media/u/USB"_s, {}}},
        // Packed images: a packing the writer unpacks after an image's name.
        {u"file:///home/u/image.iso.gz"_s, {Kind::flashImage, u"/home/u/image.iso.gz"_s, {}}},
        {u"file:///home/u/flash.img.xz"_s, {Kind::flashImage, u"/home/u/flash.img.xz"_s, {}}},
        {u"file:///home/u/Pi.IMG.XZ"_s, {Kind::flashImage, u"/home/u/Pi.IMG.XZ"_s, {}}},
        {u"file:///home/u/a.raw.zst"_s, {Kind::flashImage, u"/home/u/a.raw.zst"_s, {}}},
        {u"file:///home/u/a.dmg.bz2"_s, {Kind::flashImage, u"/home/u/a.dmg.bz2"_s, {}}},
        {u"file:///home/u/a.bin.gz"_s, {Kind::flashImage, u"/home/u/a.bin.gz"_s, {}}},
        // A packing after anything else, or alone, or an image name after a packing: no image.
        {u"file:///home/u/src.tar.gz"_s, {Kind::inspectLocks, u"/home/u/src.tar.gz"_s, {}}},
        {u"file:///home/u/flash.xz"_s, {Kind::inspectLocks, u"/home/u/flash.xz"_s, {}}},
        {u"file:///home/u/img.xz"_s, {Kind::inspectLocks, u"/home/u/img.xz"_s, {}}},
        {u"file:///home/u/x.img.zip"_s, {Kind::inspectLocks, u"/home/u/x.img.zip"_s, {}}},
        {u"file:///home/u/x.img.xz.txt"_s, {Kind::inspectLocks, u"/home/u/x.img.xz.txt"_s, {}}},
        {u"file:///home/u/a.iso/b.gz"_s, {Kind::inspectLocks, u"/home/u/a.iso/b.gz"_s, {}}},
        {u"file:///home/u/x.gz.img"_s, {Kind::flashImage, u"/home/u/x.gz.img"_s, {}}},
        {u"file:///home/u/iso"_s, {Kind::inspectLocks, u"/home/u/iso"_s, {}}},
        {u"file:///home/u/x.isox"_s, {Kind::inspectLocks, u"/home/u/x.isox"_s, {}}},
        {u"file:///"_s, {Kind::inspectLocks, u"/"_s, {}}},
        // A path's bytes as they are, also one that is no UTF-8.
        {u"file:///home/u/caf%FF%0Anew%E2%80%AE.img"_s,
         {Kind::flashImage, u"/home/u/caf"_s + QChar(char16_t(0xDCFF)) + u"\nnew\u202e.img"_s, {}}},
        // URLs of the app's scheme.
        {u"vexadisk://eject-all"_s, {Kind::command, {}, DiskURLCommand::ejectAll()}},
        {u"VEXADISK://Refresh"_s, {Kind::command, {}, DiskURLCommand::refresh()}},
        {u"vexadisk://locks?path=/media/u/USB"_s,
         {Kind::command, {}, DiskURLCommand::inspectLocks(u"/media/u/USB"_s)}},
        {u"vexadisk://flash?image=/tmp/a.iso"_s,
         {Kind::command, {}, DiskURLCommand::openFlasher(u"/tmp/a.iso"_s)}},
        // Anything else is ignored.
        {u"vexadisk://format-everything"_s, {}},
        {u"https://example.com/image.iso"_s, {}},
        {u"mailto:someone@example.com"_s, {}},
        {u""_s, {}},
    };
    for (const Case& c : cases) {
        // QUrl puts the scheme and the host in lower case while parsing, so the host Refresh
        // arrives as refresh. A path keeps its case, hence IMAGE.ISO in the expected route.
        const DiskOpenRoute route = DiskOpenRoute::forURL(QUrl(c.url));
        EXPECT_EQ(route, c.expected)
            << c.url.toStdString() << " -> " << int(route.kind) << " " << route.path.toStdString();
        EXPECT_EQ(route.showsStudio(),
                  c.expected.kind == Kind::flashImage || c.expected.kind == Kind::inspectLocks)
            << c.url.toStdString();
    }
}

// The files are really written, because the name cannot tell these rows apart: vault.img and
// plain.img share an extension and differ in their first bytes. Each path is routed as an opened
// URL and as a dropped item.
TEST(DiskOpenRoute, AnEncryptedImageIsAVaultToOpenWhateverItsName)
{
    QTemporaryDir dir;
    // These six bytes open the header of a LUKS container. Some rows hold nothing else, so six
    // bytes must be enough to recognise one, while the four bytes of cut-short.img must not be,
    // and its img extension decides.
    const QByteArray magic("LUKS\xba\xbe", 6);
    struct Case {
        QString name;
        QByteArray head; // empty: a folder
        Kind opened;
        std::optional<StudioRootPresenter::DropRoute::Kind> dropped;
    } cases[] = {
        {u"vault.img"_s, magic + QByteArray(512, 0), Kind::openVault,
         StudioRootPresenter::DropRoute::Kind::openVault},
        {u"vault.DMG"_s, magic, Kind::openVault, StudioRootPresenter::DropRoute::Kind::openVault},
        {u"Belgeler.sparsebundle"_s, magic + QByteArray(512, 0), Kind::openVault,
         StudioRootPresenter::DropRoute::Kind::openVault},
        {u"no-extension"_s, magic, Kind::openVault,
         StudioRootPresenter::DropRoute::Kind::openVault},
        // Not encrypted: the name decides as before.
        {u"plain.img"_s, QByteArray(4096, 0), Kind::flashImage,
         StudioRootPresenter::DropRoute::Kind::flashImage},
        {u"cut-short.img"_s, QByteArray("LUKS"), Kind::flashImage,
         StudioRootPresenter::DropRoute::Kind::flashImage},
        {u"Folder.sparsebundle"_s,
         {},
         Kind::inspectLocks,
         StudioRootPresenter::DropRoute::Kind::inspectLocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.filePath(c.name);
        if (c.head.isEmpty())
            ASSERT_TRUE(QDir().mkpath(path));
        else
            vexa::test::writeFile(path, c.head);
        const DiskOpenRoute route = DiskOpenRoute::forURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(route.kind, c.opened);
        EXPECT_EQ(route.path, path);
        EXPECT_TRUE(route.showsStudio());
        const auto drop = StudioRootPresenter::routeDroppedItem(QUrl::fromLocalFile(path));
        ASSERT_TRUE(drop.has_value());
        EXPECT_EQ(drop->kind, c.dropped);
        EXPECT_EQ(drop->path, path);
    }
}

// Trailing slashes do not count, so /a/b.iso/// still gives iso, and neither does a dot in a
// parent folder, so /a.d/b gives nothing. Of b.tar.GZ just gz is returned, so this result alone
// cannot tell a packed image from any other packed file.
TEST(DiskOpenRoute, PathExtensionIsTheLastDottedPartOfTheLastComponent)
{
    struct Case {
        QString path, extension;
    } cases[] = {
        {u"/a/b.ISO"_s, u"iso"_s},
        {u"/a/b.tar.GZ"_s, u"gz"_s},
        {u"/a.d/b"_s, u""_s},
        {u"/a/b.iso///"_s, u"iso"_s},
        {u"/a/b."_s, u""_s},
        {u"/"_s, u""_s},
        {u""_s, u""_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskOpenRoute::lowerCasedPathExtension(c.path), c.extension)
            << c.path.toStdString();
}

TEST(DiskOpenRoute, EveryRouteOpensTheSameImagesAsTheChooseImageDialogOffers)
{
    const QStringList offered = DiskOpenRoute::flashImageExtensions();
    // The plain names must come first: the MIME check at the end of this test skips them with
    // mid(5).
    EXPECT_EQ(offered.mid(0, 5), (QStringList{u"iso"_s, u"img"_s, u"dmg"_s, u"raw"_s, u"bin"_s}));
    // Five plain names, and each of them with four packings: 5 + 20 = 25. One more image type or
    // one more packing would each add five names, and this sum has to follow.
    EXPECT_EQ(offered.size(), 5 + 5 * 4);
    for (const char* name : {"img.gz", "iso.xz", "img.xz", "raw.zst", "dmg.bz2", "bin.gz"})
        EXPECT_TRUE(offered.contains(QString::fromLatin1(name))) << name;
    QTemporaryDir dir;
    for (const QString& extension : offered) {
        // Each name the dialog offers is an image for an opened file and for a drop alike.
        const QString path = dir.filePath(u"image."_s + extension.toUpper());
        // Zero bytes are no encrypted header, so the name is left to decide, and its extension is
        // in capitals here.
        vexa::test::writeFile(path, QByteArray(64, '\0'));
        EXPECT_TRUE(DiskOpenRoute::isFlashImagePath(path)) << extension.toStdString();
        EXPECT_EQ(DiskOpenRoute::forURL(QUrl::fromLocalFile(path)).kind, Kind::flashImage);
        const auto drop = StudioRootPresenter::routeDroppedItem(QUrl::fromLocalFile(path));
        ASSERT_TRUE(drop.has_value());
        EXPECT_EQ(drop->kind, StudioRootPresenter::DropRoute::Kind::flashImage)
            << extension.toStdString();
    }
    // The desktop sees the same names: the package's MIME types give each packed one a type
    // the desktop entry names (the shared types give the plain ones theirs).
    const QString mime = QString::fromUtf8(vexa::test::readFile(
        vexa::test::sourceDir() + u"/scripts/package.d/com.corvanton.vexadisk-mime.xml"_s));
    // The search is for the literal text of a glob element, so other spacing or an added attribute
    // in the XML would fail here even where it means the same to the desktop.
    for (const QString& extension : offered.mid(5))
        EXPECT_TRUE(mime.contains(u"<glob pattern=\"*."_s + extension + u"\"/>"_s))
            << extension.toStdString();
}

// Files opened together: the flasher holds one image, the last; it names the ones before it,
// which are not opened. Everything else keeps its order.
TEST(DiskOpenRoute, OfImagesOpenedTogetherTheLastGoesToTheFlasherNamingTheOthers)
{
    const auto image = [](const QString& path, const QStringList& passedOver = {}) {
        return DiskOpenRoute{Kind::flashImage, path, std::nullopt, passedOver};
    };
    const DiskOpenRoute folder{Kind::inspectLocks, u"/media/USB"_s, std::nullopt};
    const struct {
        const char* what;
        QStringList urls;
        // Shorter than urls by the images passed over: a.iso, USB, b.img and c.dmg are four URLs,
        // two images drop out, and two routes stay. The remaining image keeps its own place, which
        // is after the folder there and before it in the last row.
        QList<DiskOpenRoute> expected;
    } cases[] = {
        {"one image", {u"file:///a.iso"_s}, {image(u"/a.iso"_s)}},
        {"two images",
         {u"file:///a.iso"_s, u"file:///b.img"_s},
         {image(u"/b.img"_s, {u"/a.iso"_s})}},
        {"three images around a folder",
         {u"file:///a.iso"_s, u"file:///media/USB"_s, u"file:///b.img"_s, u"file:///c.dmg"_s},
         {folder, image(u"/c.dmg"_s, {u"/a.iso"_s, u"/b.img"_s})}},
        {"an image and a folder",
         {u"file:///a.iso"_s, u"file:///media/USB"_s},
         {image(u"/a.iso"_s), folder}},
    };
    for (const auto& c : cases) {
        QList<QUrl> urls;
        for (const QString& url : c.urls)
            urls << QUrl(url);
        EXPECT_EQ(DiskOpenRoute::forURLs(urls), c.expected) << c.what;
    }
}
