/*
 * Turns URLs into routes by looking first at whether the URL is a local file, then at whether that
 * file is an encrypted image, and last at its name. A URL that is no local file goes to the
 * command parser, and one it refuses leaves the default route, which is ignored. Lists run through
 * the same single-URL decision, then fold their flash images into one route. The name tests share
 * one extension reader, so they agree on case and trailing slashes.
 */
#include "App/DiskOpenRoute.h"

#include "Engine/EncryptedVaultEngine.h"
#include "Utilities/VexaPathBytes.h"

#include <array>

using namespace Qt::StringLiterals;

DiskOpenRoute DiskOpenRoute::forURL(const QUrl& url)
{
    if (url.isLocalFile()) {
        const QString path = vexaLocalFilePath(url);
        // Asked before the name: an encrypted image called backup.img must become a vault, not an
        // image to flash.
        if (EncryptedVaultEngine::isEncryptedImage(path))
            return {Kind::openVault, path, std::nullopt};
        return {isFlashImagePath(path) ? Kind::flashImage : Kind::inspectLocks, path, std::nullopt};
    }
    if (auto command = DiskURLCommand::parse(url))
        return {Kind::command, QString(), std::move(command)};
    return {};
}

QList<DiskOpenRoute> DiskOpenRoute::forURLs(const QList<QUrl>& urls)
{
    QList<DiskOpenRoute> routes;
    QStringList images;
    for (const QUrl& url : urls) {
        DiskOpenRoute route = forURL(url);
        if (route.kind == Kind::flashImage) {
            // Taken before this path joins the list, so a route never names itself. For a.iso,
            // b.img, c.iso the one route left is c.iso, with a.iso and b.img passed over.
            route.passedOverImages = images;
            images << route.path;
            routes.removeIf([](const DiskOpenRoute& r) { return r.kind == Kind::flashImage; });
        }
        routes << std::move(route);
    }
    return routes;
}

namespace {

const std::array<QString, 5> kFlashable{u"iso"_s, u"img"_s, u"dmg"_s, u"raw"_s, u"bin"_s};
// The packings the flash writer unpacks on the way (ImageCompression).
const std::array<QString, 4> kPacked{u"xz"_s, u"gz"_s, u"zst"_s, u"bz2"_s};

template <size_t N> bool isOneOf(const std::array<QString, N>& list, const QString& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

bool DiskOpenRoute::isFlashableExtension(const QString& lowerCasedExtension)
{
    return isOneOf(kFlashable, lowerCasedExtension);
}

bool DiskOpenRoute::isFlashImagePath(const QString& path)
{
    const QString extension = lowerCasedPathExtension(path);
    if (isFlashableExtension(extension))
        return true;
    if (!isOneOf(kPacked, extension))
        return false;
    // The packed name without its packing's extension (and the trailing slashes before it).
    QString inner = path;
    while (inner.endsWith(u'/'))
        inner.chop(1);
    // The 1 is the dot: /d/x.img.xz loses three characters and leaves /d/x.img.
    inner.chop(extension.size() + 1);
    // A name that is only a packing, as in /d.img/.xz, leaves /d.img/ here. Without the slash test
    // the folder's own extension would pass for the image's.
    return !inner.endsWith(u'/') && isFlashableExtension(lowerCasedPathExtension(inner));
}

QStringList DiskOpenRoute::flashImageExtensions()
{
    QStringList extensions(kFlashable.begin(), kFlashable.end());
    for (const QString& packing : kPacked)
        for (const QString& image : kFlashable)
            extensions << image + u'.' + packing;
    return extensions;
}

QString DiskOpenRoute::lowerCasedPathExtension(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == u'/')
        --end;
    const QStringView trimmed = QStringView(path).left(end);
    const QStringView name = trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    // QString::toLower follows Unicode, not the user's locale: "ISO" is "iso" in Turkish too.
    return name.mid(dot + 1).toString().toLower();
}
