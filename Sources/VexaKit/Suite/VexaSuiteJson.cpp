/*
 * Reads and writes the JSON records of the suite under strict rules for types, ranges and dates.
 * The reader's methods return a placeholder when a field is bad and clear a shared flag, so a
 * caller can read all fields in a row and must test the flag before trusting any of them. The
 * writer works the same way: a value JSON cannot carry is left out and clears its flag, after
 * which bytes() yields none. Dates pass through one formatter and one parser, which keeps both
 * directions in step.
 */
#include "Suite/VexaSuiteJson.h"

#include "Utilities/VexaJsonObject.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <charconv>
#include <cmath>

namespace VexaSuiteJson {

// Converts to UTC and drops the fraction: 14:30:00.750 at +02:00 becomes 12:30:00Z. The parser
// accepts no fraction, so none may be written.
QString formatDate(const QDateTime& date)
{
    const QDateTime utc = date.toUTC();
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(utc.toSecsSinceEpoch(), Qt::UTC);
    return whole.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseDate(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks only digits and layout. QDate and QTime reject impossible values such as
    // 30 February, hour 24 or second 60.
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // Group 7 holds the Z; when it is empty, groups 8 to 10 hold the sign, hours and minutes of a
    // numeric offset.
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds =
            (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    // The clock reading is first taken as if it were UTC, then the offset is subtracted:
    // 2024-03-01T01:30:00+02:00 becomes 2024-02-29T23:30:00Z.
    const QDateTime local(day, time, Qt::UTC);
    return local.addSecs(-offsetSeconds);
}

std::optional<QJsonObject> parseObject(const QByteArray& bytes)
{
    return detail::parseJsonObject(bytes);
}

QByteArray serialize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace VexaSuiteJson

namespace {

// A JSON number that is a whole number representable in 64 bits. Qt keeps integers exactly
// and hands back the default for anything else, so two different defaults tell them apart.
std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    // For 2.5 the calls give 0 and 1, so it is refused; a real 0 or 1 gives the same answer twice.
    const qint64 a = v.toInteger(0);
    const qint64 b = v.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

} // namespace

// A missing key and an explicit null count as the same thing, which is what lets the optional
// readers accept either.
bool VexaSuiteJsonReader::has(const QString& key) const
{
    const QJsonValue v = object_.value(key);
    return !v.isUndefined() && !v.isNull();
}

// Marks a required field as failed when it is missing or null. The caller still checks the type,
// since the value is returned in any case.
QJsonValue VexaSuiteJsonReader::present(const QString& key)
{
    const QJsonValue v = object_.value(key);
    if (v.isUndefined() || v.isNull())
        ok_ = false;
    return v;
}

QString VexaSuiteJsonReader::string(const QString& key)
{
    const QJsonValue v = present(key);
    if (!v.isString()) {
        ok_ = false;
        return {};
    }
    return v.toString();
}

std::optional<QString> VexaSuiteJsonReader::optionalString(const QString& key)
{
    // Only absence gives none. A present value of the wrong type goes through string(), which
    // clears the flag, and the result is then an engaged but empty string. The other optional
    // readers follow this pattern.
    return has(key) ? std::optional<QString>(string(key)) : std::nullopt;
}

bool VexaSuiteJsonReader::boolean(const QString& key)
{
    const QJsonValue v = present(key);
    if (!v.isBool()) {
        ok_ = false;
        return false;
    }
    return v.toBool();
}

std::optional<bool> VexaSuiteJsonReader::optionalBoolean(const QString& key)
{
    return has(key) ? std::optional<bool>(boolean(key)) : std::nullopt;
}

double VexaSuiteJsonReader::number(const QString& key)
{
    const QJsonValue v = present(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble())) {
        ok_ = false;
        return 0;
    }
    return v.toDouble();
}

std::optional<double> VexaSuiteJsonReader::optionalNumber(const QString& key)
{
    return has(key) ? std::optional<double>(number(key)) : std::nullopt;
}

float VexaSuiteJsonReader::float32(const QString& key)
{
    const double value = number(key);
    // Checked while still a double, because converting a value beyond float's range is undefined;
    // 1e39 is refused here.
    if (std::abs(value) > double(std::numeric_limits<float>::max())) {
        ok_ = false;
        return 0;
    }
    return float(value);
}

// Both limits are inclusive, and a fraction is refused rather than rounded.
qint64 VexaSuiteJsonReader::integer(const QString& key, qint64 min, qint64 max)
{
    const std::optional<qint64> n = wholeNumber(present(key));
    if (!n || *n < min || *n > max) {
        ok_ = false;
        return 0;
    }
    return *n;
}

std::optional<qint64> VexaSuiteJsonReader::optionalInteger(const QString& key, qint64 min,
                                                           qint64 max)
{
    return has(key) ? std::optional<qint64>(integer(key, min, max)) : std::nullopt;
}

std::optional<qint32> VexaSuiteJsonReader::optionalInt32(const QString& key)
{
    return has(key) ? std::optional<qint32>(int32(key)) : std::nullopt;
}

QDateTime VexaSuiteJsonReader::date(const QString& key)
{
    const QJsonValue v = present(key);
    const std::optional<QDateTime> d =
        v.isString() ? VexaSuiteJson::parseDate(v.toString()) : std::nullopt;
    if (!d) {
        ok_ = false;
        return {};
    }
    return *d;
}

std::optional<QDateTime> VexaSuiteJsonReader::optionalDate(const QString& key)
{
    return has(key) ? std::optional<QDateTime>(date(key)) : std::nullopt;
}

QStringList VexaSuiteJsonReader::stringList(const QString& key)
{
    const QJsonValue v = present(key);
    if (!v.isArray()) {
        ok_ = false;
        return {};
    }
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString()) {
            ok_ = false;
            // One wrong item discards the whole list, so ["a", 1] yields an empty list and a
            // cleared flag. An empty array is valid and leaves the flag alone.
            return {};
        }
        list << item.toString();
    }
    return list;
}

std::optional<QStringList> VexaSuiteJsonReader::optionalStringList(const QString& key)
{
    return has(key) ? std::optional<QStringList>(stringList(key)) : std::nullopt;
}

QList<qint32> VexaSuiteJsonReader::int32List(const QString& key)
{
    const QJsonValue v = present(key);
    if (!v.isArray()) {
        ok_ = false;
        return {};
    }
    QList<qint32> list;
    for (const QJsonValue& item : v.toArray()) {
        const std::optional<qint64> n = wholeNumber(item);
        // The range is tested in 64 bits, before the narrowing below could change the number.
        if (!n || *n < INT32_MIN || *n > INT32_MAX) {
            ok_ = false;
            return {};
        }
        list << qint32(*n);
    }
    return list;
}

QJsonObject VexaSuiteJsonReader::objectValue(const QString& key)
{
    const QJsonValue v = present(key);
    if (!v.isObject()) {
        ok_ = false;
        return {};
    }
    return v.toObject();
}

QJsonArray VexaSuiteJsonReader::array(const QString& key)
{
    const QJsonValue v = present(key);
    if (!v.isArray()) {
        ok_ = false;
        return {};
    }
    return v.toArray();
}

// One refused value blocks the whole record, so an incomplete object is not serialized.
std::optional<QByteArray> VexaSuiteJsonWriter::bytes() const
{
    if (!ok_)
        return std::nullopt;
    return VexaSuiteJson::serialize(object_);
}

void VexaSuiteJsonWriter::set(const QString& key, double value)
{
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(value))
        ok_ = false;
    else
        object_.insert(key, value);
}

void VexaSuiteJsonWriter::set(const QString& key, const QDateTime& value)
{
    if (!value.isValid())
        ok_ = false;
    else
        object_.insert(key, VexaSuiteJson::formatDate(value));
}

void VexaSuiteJsonWriter::set(const QString& key, const QStringList& value)
{
    object_.insert(key, QJsonArray::fromStringList(value));
}

void VexaSuiteJsonWriter::set(const QString& key, const QList<qint32>& value)
{
    QJsonArray array;
    for (qint32 n : value)
        array.append(qint64(n));
    object_.insert(key, array);
}

void VexaSuiteJsonWriter::set(const QString& key, float value)
{
    if (!std::isfinite(value)) {
        ok_ = false;
        return;
    }
    // The float's shortest decimal form, so 0.1f is written as 0.1 and not 0.10000000149.
    char text[32];
    // The 32 characters are ample for a float's shortest form. No terminating zero is written, so
    // the end pointer marks where the text stops.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double widened = value;
    // Reading the short text back as a double gives the number nearest to that decimal, which the
    // serializer can print just as briefly.
    std::from_chars(text, end, widened);
    object_.insert(key, widened);
}
