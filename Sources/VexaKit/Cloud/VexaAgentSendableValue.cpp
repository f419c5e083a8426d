/*
 * Builds, compares and converts a JSON-like value tree. There are two JSON forms: the plain one,
 * which maps directly to ordinary JSON and turns what it does not know into null, and the
 * case-keyed one, which names the kind of every value and throws on a mismatch. Conversions in
 * both forms recurse through arrays and objects, and the kind decides which payload field is used.
 * The text, boolean and integer readings are lenient views for callers and leave the value
 * unchanged.
 */
#include "Cloud/VexaAgentSendableValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <cmath>

namespace {

// The largest qint64, 2^63 - 1, has no exact double and would round up to this value, so range
// checks compare against 2^63 itself and exclude it.
constexpr double twoTo63 = 9223372036854775808.0;

// These names are the outer keys of the case-keyed form, used for both writing and reading, so
// changing one makes JSON written earlier unreadable. The boolean kind is spelled "bool".
const char16_t* caseName(AnySendableValue::Kind kind)
{
    switch (kind) {
    case AnySendableValue::Kind::string:
        return u"string";
    case AnySendableValue::Kind::number:
        return u"number";
    case AnySendableValue::Kind::boolean:
        return u"bool";
    case AnySendableValue::Kind::array:
        return u"array";
    case AnySendableValue::Kind::object:
        return u"object";
    case AnySendableValue::Kind::null:
        return u"null";
    }
    return u"null";
}

// fromJson finds the kind by trying the entries of this list; a kind left out here could be
// written by toJson but not read back.
constexpr AnySendableValue::Kind allKinds[] = {
    AnySendableValue::Kind::string, AnySendableValue::Kind::number, AnySendableValue::Kind::boolean,
    AnySendableValue::Kind::array,  AnySendableValue::Kind::object, AnySendableValue::Kind::null};

[[noreturn]] void mismatch(const QStringList& path, const QString& message)
{
    throw VexaAgentDecodingError(VexaAgentDecodingError::Reason::typeMismatch,
                                 QStringLiteral("AnySendableValue"), path, message);
}

} // namespace

// Like the other factories, sets the kind and its one payload and leaves the remaining payloads at
// their defaults.
AnySendableValue AnySendableValue::string(const QString& text)
{
    AnySendableValue v;
    v.kind_ = Kind::string;
    v.string_ = text;
    return v;
}

AnySendableValue AnySendableValue::number(double value)
{
    AnySendableValue v;
    v.kind_ = Kind::number;
    v.number_ = value;
    return v;
}

AnySendableValue AnySendableValue::boolean(bool value)
{
    AnySendableValue v;
    v.kind_ = Kind::boolean;
    v.bool_ = value;
    return v;
}

AnySendableValue AnySendableValue::array(const Array& elements)
{
    AnySendableValue v;
    v.kind_ = Kind::array;
    v.array_ = elements;
    return v;
}

AnySendableValue AnySendableValue::object(const Object& members)
{
    AnySendableValue v;
    v.kind_ = Kind::object;
    v.object_ = members;
    return v;
}

bool operator==(const AnySendableValue& a, const AnySendableValue& b)
{
    // No conversion takes place between kinds: the text "1" and the number 1 are unequal although
    // both have the integer reading 1.
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case AnySendableValue::Kind::string:
        return a.string_ == b.string_;
    case AnySendableValue::Kind::number:
        return a.number_ == b.number_;
    case AnySendableValue::Kind::boolean:
        return a.bool_ == b.bool_;
    case AnySendableValue::Kind::array:
        return a.array_ == b.array_;
    case AnySendableValue::Kind::object:
        return a.object_ == b.object_;
    case AnySendableValue::Kind::null:
        return true;
    }
    return false;
}

QJsonValue AnySendableValue::toFoundation() const
{
    switch (kind_) {
    case Kind::string:
        return string_;
    case Kind::number:
        return number_;
    case Kind::boolean:
        return bool_;
    case Kind::array: {
        QJsonArray list;
        for (const auto& element : array_)
            list.append(element.toFoundation());
        return list;
    }
    case Kind::object:
        return objectToFoundation(object_);
    case Kind::null:
        return QJsonValue(QJsonValue::Null);
    }
    return QJsonValue(QJsonValue::Null);
}

// Calls toFoundation for each member, which calls back here for nested objects, so the whole tree
// is converted.
QJsonObject AnySendableValue::objectToFoundation(const Object& object)
{
    QJsonObject result;
    for (auto it = object.cbegin(); it != object.cend(); ++it)
        result.insert(it.key(), it.value().toFoundation());
    return result;
}

AnySendableValue AnySendableValue::fromFoundation(const QJsonValue& value)
{
    // QJsonValue keeps texts, booleans and numbers apart, so a JSON true never becomes 1.
    switch (value.type()) {
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Bool:
        return boolean(value.toBool());
    // Integers arrive here too and lose precision beyond 2^53: 9007199254740993 becomes
    // 9007199254740992.
    case QJsonValue::Double:
        return number(value.toDouble());
    case QJsonValue::Array: {
        Array elements;
        for (const auto& element : value.toArray())
            elements.append(fromFoundation(element));
        return array(elements);
    }
    case QJsonValue::Object:
        return object(objectFromFoundation(value.toObject()));
    // Covers JSON null and also the undefined value that Qt returns for an absent key.
    default:
        return null();
    }
}

AnySendableValue::Object AnySendableValue::objectFromFoundation(const QJsonObject& object)
{
    Object members;
    for (auto it = object.begin(); it != object.end(); ++it)
        members.insert(it.key(), fromFoundation(it.value()));
    return members;
}

std::optional<QString> AnySendableValue::stringValue() const
{
    switch (kind_) {
    case Kind::string:
        return string_;
    case Kind::boolean:
        return bool_ ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::number:
        // The difference is 0 only for finite integral numbers, as it is NaN for NaN and
        // infinities. The size check keeps the cast to qint64 defined. So 3.0 gives "3", while 2.5
        // and integral values from 2^63 up take the floating-point form.
        if (number_ - std::trunc(number_) == 0 && std::fabs(number_) < twoTo63)
            return QString::number(qint64(number_));
        return QString::number(number_, 'g', QLocale::FloatingPointShortest);
    default:
        return std::nullopt;
    }
}

std::optional<bool> AnySendableValue::boolValue() const
{
    switch (kind_) {
    case Kind::boolean:
        return bool_;
    // An unrecognised text such as "no" or "maybe" gives false, not an empty result. A number
    // gives none, so the number 1 and the text "1" differ here.
    case Kind::string: {
        const QString lower = string_.toLower();
        return lower == u"true" || lower == u"1" || lower == u"yes";
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> AnySendableValue::intValue() const
{
    if (kind_ == Kind::number) {
        // NaN passes both comparisons and needs the finite test. The range is lopsided because
        // -2^63 fits qint64 and 2^63 does not. After truncation 2.9 gives 2 and -2.9 gives -2.
        if (!std::isfinite(number_) || number_ >= twoTo63 || number_ < -twoTo63)
            return std::nullopt;
        return qint64(std::trunc(number_));
    }
    if (kind_ != Kind::string)
        return std::nullopt;
    qsizetype start = 0;
    if (!string_.isEmpty() && (string_[0] == u'+' || string_[0] == u'-'))
        start = 1;
    // Turns away a text with no digits, such as a lone "-".
    if (start == string_.size())
        return std::nullopt;
    // Only ASCII digits may follow the sign, so "12 ", "1e3" and "4.0" give none, even though the
    // number 4.0 reads as 4.
    for (qsizetype i = start; i < string_.size(); ++i)
        if (string_[i] < u'0' || string_[i] > u'9')
            return std::nullopt;
    bool ok = false;
    // Qt's reader takes an explicit '+' as well; the digit check above keeps blanks out.
    const qint64 value = string_.toLongLong(&ok, 10);
    // The digits can still overflow: "9223372036854775808" is one past the largest qint64, so ok
    // is false and the result is none.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Wraps at every level, not just the top: an array holding the text "a" becomes
// {"array":{"_0":[{"string":{"_0":"a"}}]}}. Null has an empty inner object.
QJsonObject AnySendableValue::toJson() const
{
    QJsonObject inner;
    switch (kind_) {
    case Kind::string:
        inner.insert(QStringLiteral("_0"), string_);
        break;
    case Kind::number:
        inner.insert(QStringLiteral("_0"), number_);
        break;
    case Kind::boolean:
        inner.insert(QStringLiteral("_0"), bool_);
        break;
    case Kind::array: {
        QJsonArray list;
        for (const auto& element : array_)
            list.append(element.toJson());
        inner.insert(QStringLiteral("_0"), list);
        break;
    }
    case Kind::object: {
        QJsonObject members;
        for (auto it = object_.cbegin(); it != object_.cend(); ++it)
            members.insert(it.key(), it.value().toJson());
        inner.insert(QStringLiteral("_0"), members);
        break;
    }
    case Kind::null:
        break;
    }
    return QJsonObject{{QString::fromUtf16(caseName(kind_)), inner}};
}

// Reads the outer key, then the inner object, then the payload under "_0", extending the path at
// each level so that an error points to the nested value at fault.
AnySendableValue AnySendableValue::fromJson(const QJsonValue& json, const QStringList& codingPath)
{
    if (!json.isObject())
        mismatch(codingPath, QStringLiteral("Expected to decode Dictionary<String, Any> but found "
                                            "another value instead."));
    const QJsonObject outer = json.toObject();
    std::optional<Kind> found;
    int count = 0;
    // Counts the known kind names among the outer keys. None, or two such as "string" and "number"
    // together, is an error; other keys are not counted.
    for (Kind kind : allKinds) {
        if (outer.contains(QString::fromUtf16(caseName(kind)))) {
            found = kind;
            ++count;
        }
    }
    if (count != 1)
        mismatch(codingPath, QStringLiteral("Invalid number of keys found, expected one."));

    const QString key = QString::fromUtf16(caseName(*found));
    QStringList path = codingPath;
    path.append(key);
    const QJsonValue innerValue = outer.value(key);
    if (!innerValue.isObject())
        mismatch(path, QStringLiteral("Expected to decode Dictionary<String, Any> but found "
                                      "another value instead."));
    const QJsonObject inner = innerValue.toObject();
    // Null carries no payload, so its inner value must be an object but the contents are not
    // looked at.
    if (*found == Kind::null)
        return null();

    QStringList payloadPath = path;
    payloadPath.append(QStringLiteral("_0"));
    // A missing "_0" is reported at the kind's path, while a payload of the wrong type is reported
    // at the path that ends in "_0".
    if (!inner.contains(u"_0"))
        throw VexaAgentDecodingError(VexaAgentDecodingError::Reason::keyNotFound,
                                     QStringLiteral("AnySendableValue"), path,
                                     QStringLiteral("No value associated with key \"_0\"."));
    const QJsonValue payload = inner.value(u"_0");
    // Always throws through mismatch, so the conversions after each type check below run only on a
    // matching payload.
    const auto wrongType = [&payloadPath](const char* expected) {
        mismatch(payloadPath, QStringLiteral("Expected to decode ") + QLatin1String(expected) +
                                  QStringLiteral(" but found another value instead."));
    };
    switch (*found) {
    case Kind::string:
        if (!payload.isString())
            wrongType("String");
        return string(payload.toString());
    case Kind::number:
        if (!payload.isDouble())
            wrongType("Double");
        return number(payload.toDouble());
    case Kind::boolean:
        if (!payload.isBool())
            wrongType("Bool");
        return boolean(payload.toBool());
    case Kind::array: {
        if (!payload.isArray())
            wrongType("Array<AnySendableValue>");
        Array elements;
        const QJsonArray list = payload.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QStringList elementPath = payloadPath;
            elementPath.append(QStringLiteral("Index ") + QString::number(i));
            elements.append(fromJson(list.at(i), elementPath));
        }
        return array(elements);
    }
    case Kind::object: {
        if (!payload.isObject())
            wrongType("Dictionary<String, AnySendableValue>");
        Object members;
        const QJsonObject object = payload.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QStringList memberPath = payloadPath;
            memberPath.append(it.key());
            members.insert(it.key(), fromJson(it.value(), memberPath));
        }
        // The class name is needed because the local variable object hides the factory of the same
        // name.
        return AnySendableValue::object(members);
    }
    // Null has already returned above; this case keeps the switch complete for all kinds.
    case Kind::null:
        break;
    }
    return null();
}

QString VexaAgentDecodingError::localizedDescription() const
{
    // Joins the path with dots. For {"array":{"_0":[{"string":{}}]}} the text starts with
    // "AnySendableValue at array._0.Index 0.string: ".
    const QString where =
        codingPath_.isEmpty() ? QStringLiteral("(top level)") : codingPath_.join(u'.');
    return typeName_ + QStringLiteral(" at ") + where + QStringLiteral(": ") + debugDescription_;
}
