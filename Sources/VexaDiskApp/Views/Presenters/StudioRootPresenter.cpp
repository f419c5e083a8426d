#include "Views/Presenters/StudioRootPresenter.h"

#include "Engine/EncryptedVaultEngine.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaByteFormatter.h"

#include <QFileInfo>

namespace StudioRootPresenter {

HeaderHealthPill headerHealthPill(const NVMeSmartReport& report)
{
    const int score = report.healthScore();
    HeaderHealthPill pill;
    pill.scoreText = QStringLiteral("NVMe ") + QString::number(score) + QLatin1Char('%');
    pill.isWarning = score < 80;
    if (report.temperatureCelsius >= 1)
        pill.temperatureText = QString::number(report.temperatureCelsius) + QStringLiteral("°C");
    return pill;
}

QString popoverHealthPill(const NVMeSmartReport& report)
{
    return QStringLiteral("NVMe ") + QString::number(report.healthScore()) +
           QStringLiteral("% · ") + QString::number(report.temperatureCelsius) +
           QStringLiteral("°C");
}

QString ejectAllLabel(int externalDiskCount, VexaLanguage language)
{
    const QString count = QString::number(externalDiskCount);
    return vexaText(QStringLiteral("Eject All External (") + count + QLatin1Char(')'),
                    QString::fromUtf8("Tüm Haricileri Çıkar (") + count + QLatin1Char(')'), {},
                    language);
}

QString popoverDiskFacts(const QString& id, qint64 sizeBytes, const QString& busLabel)
{
    const QString separator = QStringLiteral(" · ");
    return id + separator + VexaByteFormatter::format(sizeBytes) + separator + busLabel;
}

std::optional<DropRoute> routeDroppedItem(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    if (EncryptedVaultEngine::isEncryptedImage(path))
        return DropRoute{DropRoute::Kind::openVault, path};
    static const QStringList images{QStringLiteral("iso"), QStringLiteral("img"),
                                    QStringLiteral("dmg"), QStringLiteral("raw"),
                                    QStringLiteral("bin")};
    // The extension of the last path component, as written (a folder named x.iso counts as an
    // image too: the flasher's own inspection then reports it).
    QString name = path;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    if (images.contains(extension))
        return DropRoute{DropRoute::Kind::flashImage, path};
    return DropRoute{DropRoute::Kind::inspectLocks, path};
}

bool acceptsDrop(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        if (url.isValid() && url.isLocalFile())
            return true;
    return false;
}

} // namespace StudioRootPresenter
