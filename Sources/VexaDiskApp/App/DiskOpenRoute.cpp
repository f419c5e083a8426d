#include "App/DiskOpenRoute.h"

#include "Engine/EncryptedVaultEngine.h"

#include <array>

using namespace Qt::StringLiterals;

DiskOpenRoute DiskOpenRoute::forURL(const QUrl& url)
{
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (EncryptedVaultEngine::isEncryptedImage(path))
            return {Kind::openVault, path, std::nullopt};
        const Kind kind = isFlashableExtension(lowerCasedPathExtension(path)) ? Kind::flashImage
                                                                              : Kind::inspectLocks;
        return {kind, path, std::nullopt};
    }
    if (auto command = DiskURLCommand::parse(url))
        return {Kind::command, QString(), std::move(command)};
    return {};
}

bool DiskOpenRoute::isFlashableExtension(const QString& lowerCasedExtension)
{
    static const std::array<QString, 5> flashable{u"iso"_s, u"img"_s, u"dmg"_s, u"raw"_s, u"bin"_s};
    return std::find(flashable.begin(), flashable.end(), lowerCasedExtension) != flashable.end();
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
