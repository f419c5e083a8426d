#include "Views/Presenters/LockResolverPresenter.h"

#include "Localization/VexaText.h"

namespace LockResolverPresenter {

QString pathPlaceholder(VexaLanguage language)
{
    return vexaText(QStringLiteral("/media/user/MyExternalSSD or any folder path…"),
                    QString::fromUtf8("/media/kullanici/HariciDisk veya herhangi bir klasör yolu…"),
                    {}, language);
}

QList<QuickPick> quickPicks(const QList<DiskVolumeInfo>& volumes, const QString& targetPath)
{
    QList<QuickPick> picks;
    for (const DiskVolumeInfo& volume : volumes) {
        if (!volume.mountPoint || *volume.mountPoint == QLatin1String("/"))
            continue;
        picks.append({volume.id, volume.name, *volume.mountPoint,
                      volume.isInternal || volume.isDiskImage
                          ? QStringLiteral("folder.fill")
                          : QStringLiteral("externaldrive.fill"),
                      targetPath == *volume.mountPoint});
    }
    return picks;
}

ResultState resultState(bool isScanning, int processCount)
{
    if (isScanning)
        return ResultState::scanning;
    return processCount > 0 ? ResultState::processes : ResultState::empty;
}

QString emptyText(const QString& targetPath, VexaLanguage language)
{
    if (targetPath.isEmpty())
        return vexaText(QStringLiteral("Select a mounted drive or folder above to scan."),
                        QString::fromUtf8("Taramak için yukarıdan bağlı bir disk veya klasör seçin."),
                        {}, language);
    return vexaText(QString::fromUtf8("No open locks found — safe to eject!"),
                    QString::fromUtf8("Açık dosya kilidi bulunamadı — güvenle çıkarılabilir!"), {},
                    language);
}

ProcessRow processRow(const VolumeLockProcess& process)
{
    const bool daemon = process.isSpotlightOrPreviewDaemon();
    return {daemon ? QStringLiteral("sparkles") : QStringLiteral("app.fill"),
            process.isProtectedSystemProcess(), daemon,
            QStringLiteral("PID ") + QString::number(process.pid),
            QStringLiteral("FD: ") + process.fileDescriptor};
}

QString indexOrPreviewTag()
{
    return QStringLiteral("Index/Preview");
}

QVariantMap quickPickRecord(const QuickPick& pick)
{
    return {{QStringLiteral("id"), pick.id},
            {QStringLiteral("name"), pick.name},
            {QStringLiteral("mountPoint"), pick.mountPoint},
            {QStringLiteral("symbol"), pick.symbol},
            {QStringLiteral("isActive"), pick.isActive}};
}

QVariantMap processRowRecord(const ProcessRow& row)
{
    return {{QStringLiteral("symbol"), row.symbol},
            {QStringLiteral("isProtected"), row.isProtected},
            {QStringLiteral("isIndexOrPreview"), row.isIndexOrPreview},
            {QStringLiteral("pidText"), row.pidText},
            {QStringLiteral("descriptorText"), row.descriptorText}};
}

} // namespace LockResolverPresenter
