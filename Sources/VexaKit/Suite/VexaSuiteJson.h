#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <limits>
#include <optional>

// The one strict reader and writer of the records the suite apps exchange (command envelopes,
// live-status files, live tiles). Everything that decodes such a record goes through
// VexaSuiteJsonReader, so every record follows the same rules:
// - a required key must be present and not null; an optional key may be missing or null
//   (both give an absent value);
// - integers must be whole JSON numbers inside the field's range (a 32-bit PID, a 64-bit count);
// - Booleans must be JSON true or false, never numbers or texts;
// - dates are ISO-8601 internet date-times with whole seconds (fractions are rejected), "Z" or
//   a numeric offset;
// - a wrong type anywhere fails the whole record; unknown keys are ignored.
// The writer emits dates in UTC with whole seconds and refuses non-finite numbers.
namespace VexaSuiteJson {

// "2026-01-02T03:04:05Z" for the given time, cut to whole seconds, in UTC.
QString formatDate(const QDateTime& date);
// The strict date form above; none for anything else.
std::optional<QDateTime> parseDate(const QString& text);

// The top-level object of a JSON text; none when it is not valid JSON or not an object.
std::optional<QJsonObject> parseObject(const QByteArray& bytes);
// Compact JSON of an object.
QByteArray serialize(const QJsonObject& object);

} // namespace VexaSuiteJson

// Reads the fields of one JSON object. Every accessor returns a neutral value when the key is
// missing or invalid and marks the reader failed; the caller checks ok() once at the end.
class VexaSuiteJsonReader {
public:
    explicit VexaSuiteJsonReader(const QJsonObject& object) : object_(object) {}

    bool ok() const { return ok_; }
    // Marks the record invalid (for checks the reader does not know, e.g. an enum value).
    void fail() { ok_ = false; }
    const QJsonObject& object() const { return object_; }
    bool has(const QString& key) const;

    QString string(const QString& key);
    std::optional<QString> optionalString(const QString& key);
    bool boolean(const QString& key);
    std::optional<bool> optionalBoolean(const QString& key);
    // Any finite number.
    double number(const QString& key);
    std::optional<double> optionalNumber(const QString& key);
    // A finite number that fits a 32-bit float.
    float float32(const QString& key);
    // Whole numbers within [min, max].
    qint64 integer(const QString& key, qint64 min = std::numeric_limits<qint64>::min(),
                   qint64 max = std::numeric_limits<qint64>::max());
    std::optional<qint64> optionalInteger(const QString& key,
                                          qint64 min = std::numeric_limits<qint64>::min(),
                                          qint64 max = std::numeric_limits<qint64>::max());
    qint32 int32(const QString& key) { return qint32(integer(key, INT32_MIN, INT32_MAX)); }
    std::optional<qint32> optionalInt32(const QString& key);
    QDateTime date(const QString& key);
    std::optional<QDateTime> optionalDate(const QString& key);
    QStringList stringList(const QString& key);
    std::optional<QStringList> optionalStringList(const QString& key);
    QList<qint32> int32List(const QString& key);
    QJsonObject objectValue(const QString& key);
    QJsonArray array(const QString& key);

    // A value decoded by a caller's function (an enum from its raw value, a nested record).
    template <typename T>
    std::optional<T> decode(const QString& key,
                            const std::function<std::optional<T>(const QJsonValue&)>& fromJson)
    {
        const QJsonValue v = object_.value(key);
        if (v.isUndefined() || v.isNull()) {
            ok_ = false;
            return std::nullopt;
        }
        std::optional<T> result = fromJson(v);
        if (!result)
            ok_ = false;
        return result;
    }
    // The same for an optional key: missing or null give none without failing.
    template <typename T>
    std::optional<T>
    decodeOptional(const QString& key,
                   const std::function<std::optional<T>(const QJsonValue&)>& fromJson)
    {
        const QJsonValue v = object_.value(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        std::optional<T> result = fromJson(v);
        if (!result)
            ok_ = false;
        return result;
    }

private:
    QJsonValue present(const QString& key);
    QJsonObject object_;
    bool ok_ = true;
};

// Builds one JSON object for a suite record; an absent optional leaves its key out. A number
// that is not finite makes the whole encoding fail (ok() false) instead of being written as null.
class VexaSuiteJsonWriter {
public:
    bool ok() const { return ok_; }
    QJsonObject object() const { return object_; }
    // The compact JSON text, or none when some value could not be encoded.
    std::optional<QByteArray> bytes() const;

    void set(const QString& key, const QString& value) { object_.insert(key, value); }
    void set(const QString& key, const char* value)
    {
        object_.insert(key, QString::fromUtf8(value));
    }
    void set(const QString& key, bool value) { object_.insert(key, value); }
    void set(const QString& key, qint64 value) { object_.insert(key, value); }
    void set(const QString& key, qint32 value) { object_.insert(key, qint64(value)); }
    void set(const QString& key, double value);
    void set(const QString& key, const QDateTime& value);
    void set(const QString& key, const QStringList& value);
    void set(const QString& key, const QList<qint32>& value);
    void set(const QString& key, float value);
    void set(const QString& key, const QJsonValue& value) { object_.insert(key, value); }
    template <typename T> void setOptional(const QString& key, const std::optional<T>& value)
    {
        if (value)
            set(key, *value);
    }
    // Marks the record as not encodable (a nested record failed).
    void fail() { ok_ = false; }

private:
    QJsonObject object_;
    bool ok_ = true;
};
