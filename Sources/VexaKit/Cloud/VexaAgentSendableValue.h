#pragma once

#include "Utilities/VexaError.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// One JSON value (text, number, boolean, array, object or null) as the agent chat engine and
// its hosts exchange it: tool arguments and tool parameter schemas are built from it. A plain
// value: copies are independent and may cross threads.
//
// Every JSON number is held as a double. Objects keep no key order.
class AnySendableValue {
public:
    enum class Kind { string, number, boolean, array, object, null };
    using Array = QList<AnySendableValue>;
    using Object = QMap<QString, AnySendableValue>;

    AnySendableValue() = default; // null
    static AnySendableValue string(const QString& text);
    static AnySendableValue number(double value);
    static AnySendableValue boolean(bool value);
    static AnySendableValue array(const Array& elements);
    static AnySendableValue object(const Object& members);
    static AnySendableValue null() { return {}; }

    Kind kind() const { return kind_; }
    // The payloads; each is meaningful only for its own kind.
    const QString& stringPayload() const { return string_; }
    double numberPayload() const { return number_; }
    bool boolPayload() const { return bool_; }
    const Array& arrayPayload() const { return array_; }
    const Object& objectPayload() const { return object_; }

    // Same kind and equal payloads; numbers compare as doubles (0 equals -0, a NaN equals
    // nothing), arrays element by element in order, objects by equal keys and values.
    friend bool operator==(const AnySendableValue& a, const AnySendableValue& b);

    // The plain JSON value: every number as a double, null as JSON null.
    QJsonValue toFoundation() const;
    // Text, then boolean, then number, then array, then object; anything else is null.
    static AnySendableValue fromFoundation(const QJsonValue& value);
    static Object objectFromFoundation(const QJsonObject& object);
    static QJsonObject objectToFoundation(const Object& object);

    // Text form: texts themselves, "true"/"false", integral numbers without fraction, other
    // numbers as the shortest text that reads back equal; none for arrays, objects and null.
    std::optional<QString> stringValue() const;
    // Booleans themselves; a text is true when it is "true", "1" or "yes" in any case, else
    // false; none for every other kind.
    std::optional<bool> boolValue() const;
    // A text of optional sign and decimal digits only, or a finite number truncated toward zero,
    // inside the 64-bit range; none otherwise.
    std::optional<qint64> intValue() const;

    // The case-keyed JSON form: {"string":{"_0":"a"}}, {"null":{}} ...
    QJsonObject toJson() const;
    // Reads the case-keyed form; throws VexaAgentDecodingError on any fault.
    static AnySendableValue fromJson(const QJsonValue& json, const QStringList& codingPath = {});

private:
    Kind kind_ = Kind::null;
    QString string_;
    double number_ = 0;
    bool bool_ = false;
    Array array_;
    Object object_;
};

// A JSON form of an agent value or record that cannot be read: the type concerned, where in the
// document the fault lies and what is wrong. Texts are developer-facing English.
class VexaAgentDecodingError : public VexaError {
public:
    enum class Reason { typeMismatch, keyNotFound, dataCorrupted };
    VexaAgentDecodingError(Reason reason, const QString& typeName, const QStringList& codingPath,
                           const QString& debugDescription)
        : reason_(reason), typeName_(typeName), codingPath_(codingPath),
          debugDescription_(debugDescription)
    {
    }
    Reason reason() const { return reason_; }
    QString typeName() const { return typeName_; }
    QStringList codingPath() const { return codingPath_; }
    QString debugDescription() const { return debugDescription_; }
    QString localizedDescription() const override;

private:
    Reason reason_;
    QString typeName_;
    QStringList codingPath_;
    QString debugDescription_;
};
