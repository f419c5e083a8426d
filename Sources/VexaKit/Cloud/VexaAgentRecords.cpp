/*
 * Turns chat messages and step records into JSON and back, and lays out a tool definition as a
 * function entry for the model. Reading a record goes through a short-lived reader object that
 * first checks that the value is an object, then hands out one typed field at a time and throws at
 * the first fault, so a caller gets either a full record or an exception. A message passes each
 * element of its step list to the step reader with a longer path. Writing and reading share one
 * pair of timestamp helpers, which keeps the two directions matched.
 */
#include "Cloud/VexaAgentRecords.h"

#include <QJsonArray>
#include <cmath>

namespace {

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr qint64 referenceDateUnixSeconds = 978307200;

// Reads the keys of one record object, throwing a decoding error that names the record and the
// path of the offending value.
class RecordReader {
public:
    // Once construction succeeds, object_ holds a real JSON object, and path_ is the place of the
    // record itself; field paths are built from it on demand.
    RecordReader(const QJsonValue& json, const QString& typeName, const QStringList& path)
        : typeName_(typeName), path_(path)
    {
        if (!json.isObject())
            fail(VexaAgentDecodingError::Reason::typeMismatch, path_,
                 QStringLiteral("Expected to decode Dictionary<String, Any> but found another "
                                "value instead."));
        object_ = json.toObject();
    }

    // A key present with JSON null passes here and then fails the caller's type check, so null
    // gives typeMismatch while an absent key gives keyNotFound. The absent key is reported at the
    // record's own path, with its name in the message.
    QJsonValue required(const QString& key) const
    {
        if (!object_.contains(key))
            fail(VexaAgentDecodingError::Reason::keyNotFound, path_,
                 QStringLiteral("No value associated with key \"") + key + QStringLiteral("\"."));
        return object_.value(key);
    }

    QStringList pathOf(const QString& key) const { return path_ + QStringList{key}; }

    QString string(const QString& key) const
    {
        const QJsonValue value = required(key);
        if (!value.isString())
            wrongType(key, "String");
        return value.toString();
    }

    bool boolean(const QString& key) const
    {
        const QJsonValue value = required(key);
        if (!value.isBool())
            wrongType(key, "Bool");
        return value.toBool();
    }

    QUuid uuid(const QString& key) const
    {
        const QString text = string(key);
        // fromString gives a null id both for unreadable text and for the nil UUID, so a null id
        // is accepted only when the text is the nil UUID's own spelling.
        const QUuid id = QUuid::fromString(text);
        // Only the plain 36-character form, without braces.
        if (text.size() != 36 || (id.isNull() && text != QUuid().toString(QUuid::WithoutBraces)))
            fail(VexaAgentDecodingError::Reason::dataCorrupted, pathOf(key),
                 QStringLiteral("Attempted to decode UUID from invalid UUID string."));
        return id;
    }

    // A number the helper cannot represent does not throw; the field then holds an invalid
    // QDateTime.
    QDateTime date(const QString& key) const
    {
        const QJsonValue value = required(key);
        if (!value.isDouble())
            wrongType(key, "Double");
        return detail::agentTimestampFromSeconds(value.toDouble());
    }

    // Unlike a missing key, a value of the wrong type is reported at its own path, key included.
    [[noreturn]] void wrongType(const QString& key, const char* expected) const
    {
        fail(VexaAgentDecodingError::Reason::typeMismatch, pathOf(key),
             QStringLiteral("Expected to decode ") + QLatin1String(expected) +
                 QStringLiteral(" but found another value instead."));
    }

    [[noreturn]] void fail(VexaAgentDecodingError::Reason reason, const QStringList& path,
                           const QString& message) const
    {
        throw VexaAgentDecodingError(reason, typeName_, path, message);
    }

private:
    QString typeName_;
    QStringList path_;
    QJsonObject object_;
};

// Leaves out the braces because RecordReader::uuid takes 36 characters only; reading accepts
// either letter case.
QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

double detail::agentTimestampSeconds(const QDateTime& date)
{
    // The epoch shift happens in whole milliseconds before the division, so it adds no rounding:
    // 978307201500 ms since 1970 leaves 1500 and gives 1.5. Dates before 2001 come out negative.
    return double(date.toMSecsSinceEpoch() - referenceDateUnixSeconds * 1000) / 1000.0;
}

QDateTime detail::agentTimestampFromSeconds(double seconds)
{
    // Rounding absorbs binary fraction errors: 1.005 * 1000 gives 1004.9999999999999, which a bare
    // cast would cut to 1004 instead of 1005.
    const double msecs = std::round(seconds * 1000.0);
    // The cast below is undefined for a double that does not fit qint64, so NaN, infinities and
    // huge values must stop here. The bound also keeps the epoch addition from overflowing.
    if (!std::isfinite(msecs) || std::fabs(msecs) > 8.0e15)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(msecs) + referenceDateUnixSeconds * 1000, Qt::UTC);
}

QJsonObject VexaAgentToolDefinition::toOpenAIDictionary() const
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                       {QStringLiteral("function"),
                        QJsonObject{{QStringLiteral("name"), name},
                                    {QStringLiteral("description"), description},
                                    {QStringLiteral("parameters"),
                                     AnySendableValue::objectToFoundation(parametersJSON)}}}};
}

QJsonObject VexaAgentStepRecord::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), uuidText(id)},
                       {QStringLiteral("toolName"), toolName},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("ok"), ok},
                       {QStringLiteral("timestamp"), detail::agentTimestampSeconds(timestamp)}};
}

VexaAgentStepRecord VexaAgentStepRecord::fromJson(const QJsonValue& json,
                                                  const QStringList& codingPath)
{
    // Fields are read in a fixed order, so the first bad one decides which error is thrown; keys
    // that are not asked for are ignored.
    const RecordReader reader(json, QStringLiteral("VexaAgentStepRecord"), codingPath);
    VexaAgentStepRecord record;
    record.id = reader.uuid(QStringLiteral("id"));
    record.toolName = reader.string(QStringLiteral("toolName"));
    record.summary = reader.string(QStringLiteral("summary"));
    record.ok = reader.boolean(QStringLiteral("ok"));
    record.timestamp = reader.date(QStringLiteral("timestamp"));
    return record;
}

QJsonObject VexaAgentChatMessage::toJson() const
{
    QJsonArray stepList;
    for (const auto& step : steps)
        stepList.append(step.toJson());
    return QJsonObject{{QStringLiteral("id"), uuidText(id)},
                       {QStringLiteral("role"), rawValue(role)},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("steps"), stepList},
                       {QStringLiteral("isError"), isError},
                       {QStringLiteral("timestamp"), detail::agentTimestampSeconds(timestamp)}};
}

VexaAgentChatMessage VexaAgentChatMessage::fromJson(const QJsonValue& json,
                                                    const QStringList& codingPath)
{
    const RecordReader reader(json, QStringLiteral("VexaAgentChatMessage"), codingPath);
    VexaAgentChatMessage message;
    message.id = reader.uuid(QStringLiteral("id"));
    const QString roleText = reader.string(QStringLiteral("role"));
    // An unknown role text is an error and does not fall back to the default role. Since fail
    // never returns, role holds a value when it is dereferenced below.
    const auto role = fromRawValue<Role>(roleText);
    if (!role)
        reader.fail(VexaAgentDecodingError::Reason::dataCorrupted,
                    reader.pathOf(QStringLiteral("role")),
                    QStringLiteral("Cannot initialize Role from invalid String value ") + roleText);
    message.role = *role;
    message.text = reader.string(QStringLiteral("text"));
    const QJsonValue stepList = reader.required(QStringLiteral("steps"));
    if (!stepList.isArray())
        reader.wrongType(QStringLiteral("steps"), "Array<VexaAgentStepRecord>");
    const QJsonArray steps = stepList.toArray();
    // The list position becomes part of the path, so a bad "ok" in the third step is reported at
    // steps, Index 2, ok, under the step's type name. One bad step fails the whole message.
    for (qsizetype i = 0; i < steps.size(); ++i)
        message.steps.append(VexaAgentStepRecord::fromJson(
            steps.at(i), reader.pathOf(QStringLiteral("steps")) +
                             QStringList{QStringLiteral("Index ") + QString::number(i)}));
    message.isError = reader.boolean(QStringLiteral("isError"));
    message.timestamp = reader.date(QStringLiteral("timestamp"));
    return message;
}
