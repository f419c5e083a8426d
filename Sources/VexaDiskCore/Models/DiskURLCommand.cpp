#include "Models/DiskURLCommand.h"

#include "Utilities/VexaPathBytes.h"

#include <QHash>

DiskURLCommand DiskURLCommand::inspectLocks(std::optional<QString> path)
{
    return {Kind::inspectLocks, std::move(path)};
}

DiskURLCommand DiskURLCommand::openBenchmark(std::optional<QString> path)
{
    return {Kind::openBenchmark, std::move(path)};
}

DiskURLCommand DiskURLCommand::openFlasher(std::optional<QString> imagePath)
{
    return {Kind::openFlasher, std::move(imagePath)};
}

DiskURLCommand DiskURLCommand::ejectAll()
{
    return {Kind::ejectAll, std::nullopt};
}

DiskURLCommand DiskURLCommand::openVaults()
{
    return {Kind::openVaults, std::nullopt};
}

DiskURLCommand DiskURLCommand::refresh()
{
    return {Kind::refresh, std::nullopt};
}

std::optional<DiskURLCommand> DiskURLCommand::parse(const QUrl& url)
{
    if (url.scheme().toLower() != QLatin1String("vexadisk"))
        return std::nullopt;
    const QString host = url.host(QUrl::FullyDecoded).toLower();

    // Query items with a value, keyed by their lower-cased name. An item without "=" has no
    // value and is skipped; with "=" and nothing after it the value is the empty text. When a
    // name repeats, the last value wins.
    QHash<QString, QString> items;
    if (url.hasQuery()) {
        const QString query = url.query(QUrl::FullyEncoded);
        for (const QStringView item : QStringView(query).split(QLatin1Char('&'))) {
            const qsizetype equals = item.indexOf(QLatin1Char('='));
            if (equals < 0)
                continue;
            const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8()).toLower();
            // A value is a path: each percent-escaped byte is kept, also one that is no UTF-8.
            const QByteArray value = QByteArray::fromPercentEncoding(item.mid(equals + 1).toUtf8());
            items.insert(name, detail::decodeUtf8Losslessly(value.constData(), value.size()));
        }
    }
    const auto item = [&](const char* name) -> std::optional<QString> {
        const auto found = items.constFind(QLatin1String(name));
        if (found == items.constEnd())
            return std::nullopt;
        return *found;
    };

    if (host == QLatin1String("eject-all") || host == QLatin1String("ejectall"))
        return ejectAll();
    if (host == QLatin1String("locks") || host == QLatin1String("unlock"))
        return inspectLocks(item("path"));
    if (host == QLatin1String("benchmark") || host == QLatin1String("speed"))
        return openBenchmark(item("path"));
    if (host == QLatin1String("flash") || host == QLatin1String("flasher")) {
        std::optional<QString> image = item("image");
        return openFlasher(image ? image : item("path"));
    }
    if (host == QLatin1String("vault") || host == QLatin1String("vaults"))
        return openVaults();
    if (host == QLatin1String("refresh") || host == QLatin1String("drives") || host.isEmpty())
        return refresh();
    return std::nullopt;
}
