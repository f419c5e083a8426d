/*
 * Converts release records to and from JSON and picks their texts for a language. Decoding runs
 * through small readers that share one contract: they return true when decoding may go on and fill
 * an output field only if the key holds a value. One false result discards the whole record. Both
 * text lookups walk the same list of language codes, so summaries and details fall back in the
 * same order.
 */
#include "VexaReleaseLogRecord.h"

#include <QJsonArray>
#include <QJsonValue>
#include <cmath>

namespace {

// Decoding helpers: nullopt = wrong type (the record is unreadable); an absent or null key
// leaves the default in place.
bool absent(const QJsonValue& value)
{
    // Looking up a missing key yields undefined, while an explicit JSON null yields null; both
    // count as not given.
    return value.isUndefined() || value.isNull();
}

bool readString(const QJsonObject& o, const char* key, QString& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool readInteger(const QJsonObject& o, const char* key, qint64& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return true;
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The bound lies just under 2^63 (about 9.22e18), so the cast below stays in range. 12.0 is
    // accepted as 12 and 12.5 is refused. Because the value passes through a double, integers
    // beyond 2^53 may be rounded.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18)
        return false;
    out = static_cast<qint64>(d);
    return true;
}

// A single item that is not a string rejects the whole list. An empty array is valid and gives an
// empty list, which differs from nullopt.
std::optional<QStringList> stringList(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

bool readStringList(const QJsonObject& o, const char* key, QStringList& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return true;
    const auto list = stringList(v);
    if (!list)
        return false;
    out = *list;
    return true;
}

bool readStringMap(const QJsonObject& o, const char* key, QMap<QString, QString>& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return true;
    if (!v.isObject())
        return false;
    // Held in a local so that begin() and end() refer to the same object.
    const QJsonObject map = v.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it->isString())
            return false;
        // Entries go straight into `out`, so a bad value later on leaves it partly filled;
        // fromJson then drops the record that holds it.
        out.insert(it.key(), it->toString());
    }
    return true;
}

bool readListMap(const QJsonObject& o, const char* key, QMap<QString, QStringList>& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (absent(v))
        return true;
    if (!v.isObject())
        return false;
    const QJsonObject map = v.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // The tolerance for null covers only the outer key: a null inside the map is not an array
        // and fails the record.
        const auto list = stringList(*it);
        if (!list)
            return false;
        out.insert(it.key(), *list);
    }
    return true;
}

// The language's own code, then its fallback partner, then English.
QStringList lookupCodes(VexaLanguage language)
{
    // For ptPT the order is its own code, "pt-BR", "en". A language whose own code is "en" gets it
    // twice, which only repeats a lookup.
    QStringList codes{rawValue(language)};
    if (language == VexaLanguage::ptPT)
        codes.append(QStringLiteral("pt-BR"));
    else if (language == VexaLanguage::zhHant)
        codes.append(QStringLiteral("zh-Hans"));
    codes.append(QStringLiteral("en"));
    return codes;
}

} // namespace

VexaReleaseLogRecord::VexaReleaseLogRecord(const QString& timestamp, const QString& app,
                                           const QString& fromVersion, const QString& toVersion,
                                           qint64 fromBuild, qint64 toBuild,
                                           const QString& bumpKind, const QString& section,
                                           const QString& summary, const QStringList& details,
                                           const QMap<QString, QString>& summaryI18n,
                                           const QMap<QString, QStringList>& detailsI18n,
                                           const QString& gitCommit)
    : timestamp(timestamp), app(app), fromVersion(fromVersion), toVersion(toVersion),
      fromBuild(fromBuild), toBuild(toBuild), bumpKind(bumpKind), section(section),
      summary(summary), details(details), summaryI18n(summaryI18n), detailsI18n(detailsI18n),
      gitCommit(gitCommit)
{
}

QString VexaReleaseLogRecord::id() const
{
    // Records that agree in these four parts share an id, whatever their other fields hold.
    return timestamp + QLatin1Char('-') + app + QLatin1Char('-') + toVersion + QLatin1Char('-') +
           QString::number(toBuild);
}

QString VexaReleaseLogRecord::shortDate() const
{
    // A shorter timestamp comes back whole.
    return timestamp.left(10);
}

QString VexaReleaseLogRecord::localizedSummary(VexaLanguage language) const
{
    for (const QString& code : lookupCodes(language)) {
        // value() gives an empty string for a missing code, so missing and empty translations take
        // the same path to the next code.
        const QString text = summaryI18n.value(code);
        if (!text.isEmpty())
            return text;
    }
    return summary;
}

QStringList VexaReleaseLogRecord::localizedDetails(VexaLanguage language) const
{
    for (const QString& code : lookupCodes(language)) {
        const QStringList lines = detailsI18n.value(code);
        // Only the list itself is tested: one that holds a single empty string still counts as a
        // translation.
        if (!lines.isEmpty())
            return lines;
    }
    return details;
}

QJsonObject VexaReleaseLogRecord::toJson() const
{
    // Both maps are written even when empty. The key names below must stay in step with those in
    // fromJson, which treats an unknown spelling as absent and silently keeps the default.
    QJsonObject summaries;
    for (auto it = summaryI18n.begin(); it != summaryI18n.end(); ++it)
        summaries.insert(it.key(), *it);
    QJsonObject detailLists;
    for (auto it = detailsI18n.begin(); it != detailsI18n.end(); ++it)
        detailLists.insert(it.key(), QJsonArray::fromStringList(*it));
    return QJsonObject{
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("app"), app},
        {QStringLiteral("fromVersion"), fromVersion},
        {QStringLiteral("toVersion"), toVersion},
        {QStringLiteral("fromBuild"), fromBuild},
        {QStringLiteral("toBuild"), toBuild},
        {QStringLiteral("bumpKind"), bumpKind},
        {QStringLiteral("section"), section},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("details"), QJsonArray::fromStringList(details)},
        {QStringLiteral("summary_i18n"), summaries},
        {QStringLiteral("details_i18n"), detailLists},
        {QStringLiteral("gitCommit"), gitCommit},
    };
}

std::optional<VexaReleaseLogRecord> VexaReleaseLogRecord::fromJson(const QJsonObject& o)
{
    // Starts from the field defaults, which the readers leave alone for absent keys. The && chain
    // stops at the first mistyped key.
    VexaReleaseLogRecord r;
    const bool ok =
        readString(o, "timestamp", r.timestamp) && readString(o, "app", r.app) &&
        readString(o, "fromVersion", r.fromVersion) && readString(o, "toVersion", r.toVersion) &&
        readInteger(o, "fromBuild", r.fromBuild) && readInteger(o, "toBuild", r.toBuild) &&
        readString(o, "bumpKind", r.bumpKind) && readString(o, "section", r.section) &&
        readString(o, "summary", r.summary) && readStringList(o, "details", r.details) &&
        readStringMap(o, "summary_i18n", r.summaryI18n) &&
        readListMap(o, "details_i18n", r.detailsI18n) && readString(o, "gitCommit", r.gitCommit);
    if (!ok)
        return std::nullopt;
    return r;
}
