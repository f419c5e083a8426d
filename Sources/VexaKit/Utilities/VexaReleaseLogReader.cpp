/*
 * Loads a whole release history into memory and turns its lines into records one by one, leaving
 * out those that are blank, unreadable or for another app.
 */
#include "VexaReleaseLogReader.h"

#include "Utilities/VexaJsonObject.h"

#include <QFile>

namespace VexaReleaseLogReader {

QList<VexaReleaseLogRecord> load(const QString& path, const std::optional<QString>& forApp)
{
    QList<VexaReleaseLogRecord> records;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return records;
    const QByteArray content = file.readAll();
    if (content.isEmpty())
        return records;
    // Lowered once, ahead of the loop. No value means no filtering, whereas an empty name is still
    // a filter and matches only records whose app is empty.
    const std::optional<QString> wanted =
        forApp ? std::optional<QString>(forApp->toLower()) : std::nullopt;

    for (const QByteArray& line : content.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const std::optional<QJsonObject> object = detail::parseJsonObject(line);
        if (!object)
            continue;
        auto record = VexaReleaseLogRecord::fromJson(*object);
        if (!record)
            continue;
        if (wanted && record->app.toLower() != *wanted)
            continue;
        // Prepending reverses the file's order: lines A, B, C come back as C, B, A.
        records.prepend(std::move(*record));
    }
    return records;
}

QList<VexaReleaseLogRecord> loadBundled(const std::optional<QString>& forApp,
                                        const VexaBundle& bundle)
{
    const QString path =
        bundle.pathForResource(QStringLiteral("release-log"), QStringLiteral("jsonl"));
    if (path.isEmpty())
        return {};
    return load(path, forApp);
}

} // namespace VexaReleaseLogReader
