/*
 * Checks the JSON value type used for tool arguments and schemas, and the records of an agent chat
 * built around it. A value has two JSON forms: a plain one for talking to a model, and a
 * case-keyed one for storage that names the kind of each value so it can be read back exactly. The
 * tests cover both forms, the lenient conversions to text, boolean and integer, and equality.
 * Reading is strict: bad input throws a decoding error whose path leads to the offending place,
 * and the reject tests compare that path step by step.
 */
#include "Cloud/VexaAgentRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using V = AnySendableValue;

// Text that is not valid JSON does not fail here: the array is then empty and at(0) gives
// Undefined.
QJsonValue parse(const char* json)
{
    // Wrapped in an array so that scalars parse too.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

// A JSON document cannot have a scalar as its root, so the value goes into an array and the
// brackets are cut off again: [1.5] becomes 1.5. Object keys come out sorted, which makes the text
// fit for exact comparison.
QByteArray compact(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

} // namespace

TEST(AnySendableValue, FromFoundationKeepsKindsApart)
{
    EXPECT_EQ(V::fromFoundation(parse("3")), V::number(3.0));
    EXPECT_EQ(V::fromFoundation(parse("2.5")), V::number(2.5));
    EXPECT_EQ(V::fromFoundation(parse("true")), V::boolean(true));
    // Booleans must not collapse into numbers, or a tool expecting true would be handed 1.
    EXPECT_NE(V::fromFoundation(parse("true")), V::number(1));
    EXPECT_EQ(V::fromFoundation(parse("[2, \"a\", null]")),
              V::array({V::number(2), V::string(QStringLiteral("a")), V::null()}));
    // A missing value is treated as null, so looking up an absent key needs no special case.
    EXPECT_EQ(V::fromFoundation(QJsonValue(QJsonValue::Undefined)), V::null());
}

TEST(AnySendableValue, ToFoundationWritesPlainJson)
{
    const V schema = V::object(
        {{QStringLiteral("type"), V::string(QStringLiteral("object"))},
         {QStringLiteral("properties"),
          V::object({{QStringLiteral("q"), V::object({{QStringLiteral("type"),
                                                       V::string(QStringLiteral("string"))}})}})},
         {QStringLiteral("required"), V::array({V::string(QStringLiteral("q"))})}});
    // The keys appear in sorted order, not in the order they were given above, because QJsonObject
    // sorts them.
    EXPECT_EQ(compact(schema.toFoundation()),
              R"({"properties":{"q":{"type":"string"}},"required":["q"],"type":"object"})");
    EXPECT_TRUE(V::number(3).toFoundation().isDouble());
    EXPECT_TRUE(V::null().toFoundation().isNull());
}

TEST(AnySendableValue, Equality)
{
    EXPECT_EQ(V::number(0.0), V::number(-0.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Follows floating-point rules: a value holding NaN is not equal even to an identical one.
    // Comparing stored bits would fail this check and the one on the two zeros.
    EXPECT_NE(V::number(nan), V::number(nan));
    EXPECT_NE(V::number(1), V::string(QStringLiteral("1")));
    EXPECT_NE(V::number(1), V::boolean(true));
    EXPECT_EQ(V::null(), V::null());
    // The same two members inserted in opposite order. Order is irrelevant in objects but
    // significant in arrays, as the checks below show.
    V::Object a;
    a.insert(QStringLiteral("x"), V::number(1));
    a.insert(QStringLiteral("y"), V::number(2));
    V::Object b;
    b.insert(QStringLiteral("y"), V::number(2));
    b.insert(QStringLiteral("x"), V::number(1));
    EXPECT_EQ(V::object(a), V::object(b));
    EXPECT_NE(V::array({V::number(1), V::number(2)}), V::array({V::number(2), V::number(1)}));
    EXPECT_NE(V::object(a), V::object({{QStringLiteral("x"), V::number(1)}}));
}

TEST(AnySendableValue, StringValue)
{
    // Whole numbers print without a decimal part and negative zero loses its sign. Strings are
    // returned untrimmed, and containers and null have no text at all.
    const struct {
        V value;
        std::optional<QString> expected;
    } cases[] = {
        {V::number(3.0), QStringLiteral("3")},
        {V::number(-12), QStringLiteral("-12")},
        {V::number(-0.0), QStringLiteral("0")},
        {V::number(2.5), QStringLiteral("2.5")},
        {V::number(0.1), QStringLiteral("0.1")},
        {V::boolean(false), QStringLiteral("false")},
        {V::string(QStringLiteral(" x ")), QStringLiteral(" x ")},
        {V::array({}), std::nullopt},
        {V::object({}), std::nullopt},
        {V::null(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.stringValue(), c.expected) << compact(c.value.toFoundation()).data();
    // Out of the 64-bit range and not finite: some text, no crash.
    EXPECT_TRUE(V::number(1e300).stringValue().has_value());
    // Converting such a double to a 64-bit integer is undefined behaviour in C++, so a
    // whole-number shortcut has to check the range first.
    EXPECT_TRUE(V::number(std::numeric_limits<double>::infinity()).stringValue().has_value());
}

TEST(AnySendableValue, BoolValue)
{
    // Yes, true and 1 count as true in any letter case. Other strings, even empty ones, give false
    // and not "no value". Blanks are not trimmed, so "yes " is false, and the number 1 is not
    // taken for a boolean.
    const struct {
        V value;
        std::optional<bool> expected;
    } cases[] = {
        {V::boolean(true), true},
        {V::string(QStringLiteral("YES")), true},
        {V::string(QStringLiteral("True")), true},
        {V::string(QStringLiteral("1")), true},
        {V::string(QStringLiteral("yes ")), false},
        {V::string(QStringLiteral("0")), false},
        {V::string(QString()), false},
        {V::number(1), std::nullopt},
        {V::null(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.boolValue(), c.expected) << compact(c.value.toFoundation()).data();
}

TEST(AnySendableValue, IntValue)
{
    // Strings need an optional single sign followed by digits, without blanks, fractions or
    // exponents, and must fit 64 bits. Numbers are truncated toward zero, so -2.9 gives -2, while
    // 9.3e18 exceeds the maximum of about 9.22e18 and gives nothing.
    const struct {
        V value;
        std::optional<qint64> expected;
    } cases[] = {
        {V::string(QStringLiteral("+42")), 42},
        {V::string(QStringLiteral("-7")), -7},
        {V::string(QStringLiteral("9223372036854775807")), std::numeric_limits<qint64>::max()},
        {V::string(QStringLiteral(" 42")), std::nullopt},
        {V::string(QStringLiteral("42 ")), std::nullopt},
        {V::string(QStringLiteral("4.0")), std::nullopt},
        {V::string(QStringLiteral("1e3")), std::nullopt},
        {V::string(QStringLiteral("+")), std::nullopt},
        {V::string(QStringLiteral("+-1")), std::nullopt},
        {V::string(QString()), std::nullopt},
        {V::string(QStringLiteral("9223372036854775808")), std::nullopt},
        {V::number(2.9), 2},
        {V::number(-2.9), -2},
        {V::number(9.3e18), std::nullopt},
        {V::number(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {V::boolean(true), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.intValue(), c.expected) << compact(c.value.toFoundation()).data();
}

TEST(AnySendableValue, CaseKeyedForm)
{
    // The outer key names the kind and "_0" holds the payload. Null has no payload, so its object
    // is empty.
    EXPECT_EQ(compact(V::null().toJson()), R"({"null":{}})");
    EXPECT_EQ(compact(V::string(QStringLiteral("a")).toJson()), R"({"string":{"_0":"a"}})");
    EXPECT_EQ(compact(V::number(1.5).toJson()), R"({"number":{"_0":1.5}})");
    // The wrapping is applied at each level: the member inside the object is itself a case-keyed
    // number.
    EXPECT_EQ(compact(V::object({{QStringLiteral("a"), V::number(1)}}).toJson()),
              R"({"object":{"_0":{"a":{"number":{"_0":1}}}}})");

    const V value =
        V::object({{QStringLiteral("list"),
                    V::array({V::boolean(true), V::null(), V::string(QStringLiteral("ü\n\""))})},
                   {QStringLiteral("n"), V::number(-0.25)},
                   {QStringLiteral("empty"), V::object({})}});
    EXPECT_EQ(V::fromJson(value.toJson()), value);

    // An unknown key beside the case name is ignored, so the rule of exactly one key counts known
    // case names alone.
    EXPECT_EQ(V::fromJson(parse(R"({"string":{"_0":"a"},"extra":5})")),
              V::string(QStringLiteral("a")));
    // Whatever stands inside "null" is not looked at.
    EXPECT_EQ(V::fromJson(parse(R"({"null":{"_0":12}})")), V::null());
}

TEST(AnySendableValue, CaseKeyedFormRejects)
{
    // The path ends where reading failed. A wrong payload type is reported at "_0", a missing
    // payload one level higher at the case name, and a wrong number of keys at the object that
    // holds them. In the array row the first element is good, so the error names Index 1.
    const struct {
        const char* json;
        QStringList path;
        const char* message; // empty: any message
    } cases[] = {
        {"{}", {}, "Invalid number of keys found, expected one."},
        {R"({"string":{"_0":"a"},"number":{"_0":1}})",
         {},
         "Invalid number of keys found, expected one."},
        {R"({"array":{"_0":[{"bool":{"_0":true}},{}]}})",
         {"array", "_0", "Index 1"},
         "Invalid number of keys found, expected one."},
        {R"({"string":{"_0":1}})", {"string", "_0"}, ""},
        {R"({"number":{"_0":"1"}})", {"number", "_0"}, ""},
        {R"({"bool":{}})", {"bool"}, ""},
        {R"({"string":"a"})", {"string"}, ""},
        {"5", {}, ""},
    };
    for (const auto& c : cases) {
        try {
            V::fromJson(parse(c.json));
            // Without this a value that was accepted by mistake would pass unnoticed. An exception
            // of another type is not caught below and fails the test as well.
            ADD_FAILURE() << c.json << " was read";
        } catch (const VexaAgentDecodingError& error) {
            EXPECT_EQ(error.typeName(), QStringLiteral("AnySendableValue")) << c.json;
            EXPECT_EQ(error.codingPath(), c.path) << c.json;
            // Rows with an empty message check just the path, leaving the wording for type errors
            // open.
            if (*c.message)
                EXPECT_EQ(error.debugDescription(), QString::fromUtf8(c.message)) << c.json;
        }
    }
}

TEST(VexaAgentToolDefinition, OpenAIForm)
{
    const VexaAgentToolDefinition bare(QStringLiteral("now"), QString(), {});
    // An empty description and empty parameters are still written, not left out.
    EXPECT_EQ(compact(bare.toOpenAIDictionary()),
              R"({"function":{"description":"","name":"now","parameters":{}},"type":"function"})");

    const VexaAgentToolDefinition search(
        QStringLiteral("search"), QStringLiteral("Search the web"),
        {{QStringLiteral("type"), V::string(QStringLiteral("object"))},
         {QStringLiteral("required"), V::array({V::string(QStringLiteral("q"))})}});
    const QByteArray json = compact(search.toOpenAIDictionary());
    EXPECT_EQ(json, R"({"function":{"description":"Search the web","name":"search",)"
                    R"("parameters":{"required":["q"],"type":"object"}},"type":"function"})");
    // The schema must go out in the plain form. Case-keyed wrappers would make it unreadable as a
    // JSON schema.
    EXPECT_FALSE(json.contains("_0"));
}

TEST(VexaAgentChatMessage, JsonRoundTripAndForm)
{
    // The odd milliseconds show that fractions of a second survive the round trip.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(978307200000LL + 123456789, Qt::UTC);
    const VexaAgentStepRecord step{QUuid::createUuid(), QStringLiteral("click"),
                                   QStringLiteral("click(target=@e3)"), true, when};
    VexaAgentChatMessage message{QUuid::createUuid(),
                                 VexaAgentChatMessage::Role::assistant,
                                 QStringLiteral("Done"),
                                 {step, step},
                                 false,
                                 when.addSecs(5)};
    // The list was filled with the same step twice; a new id makes the two distinct, so a mix-up
    // between them would break the equality below.
    message.steps[1].id = QUuid::createUuid();

    const QJsonObject json = message.toJson();
    EXPECT_EQ(json.value(u"role").toString(), QStringLiteral("assistant"));
    EXPECT_EQ(json.value(u"id").toString(), message.id.toString(QUuid::WithoutBraces).toUpper());
    // Timestamps are written in seconds counted from the 978307200000 ms offset used above, not
    // from the Unix epoch: 123456.789 plus the 5 seconds added to the message gives 123461.789.
    EXPECT_DOUBLE_EQ(json.value(u"timestamp").toDouble(), 123461.789);
    EXPECT_EQ(json.value(u"steps").toArray().at(0).toObject().keys(),
              (QStringList{"id", "ok", "summary", "timestamp", "toolName"}));
    EXPECT_EQ(VexaAgentChatMessage::fromJson(json), message);

    // Lower-case ids are read too.
    QJsonObject lower = step.toJson();
    // Ids are written in upper case, so this form never comes from toJson() itself, but reading
    // has to accept it.
    lower.insert(QStringLiteral("id"), step.id.toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(VexaAgentStepRecord::fromJson(lower), step);

    // Records differing only in id are different.
    VexaAgentStepRecord other = step;
    other.id = QUuid::createUuid();
    EXPECT_NE(other, step);
}

TEST(VexaAgentChatMessage, JsonRejects)
{
    const QJsonObject good = VexaAgentChatMessage{QUuid::createUuid(),
                                                  VexaAgentChatMessage::Role::user,
                                                  QStringLiteral("hi"),
                                                  {},
                                                  false,
                                                  QDateTime::currentDateTimeUtc()}
                                 .toJson();
    // Changes one key of a valid message, so that each row fails for a single reason. Undefined
    // removes the key, which is how the missing-key rows are made.
    const auto with = [&good](const char* key, const QJsonValue& value) {
        QJsonObject copy = good;
        if (value.isUndefined())
            copy.remove(QLatin1String(key));
        else
            copy.insert(QLatin1String(key), value);
        return copy;
    };
    // Lacks the other keys as well, yet the expected path ends in "id", so the id is read before
    // the rest is missed.
    const QJsonObject badStep{{"id", "x"}};
    // A missing key is reported at the message itself, hence the empty path, while a bad value is
    // reported at its own key. Roles are case-sensitive, an id in braces is refused although QUuid
    // could parse it, and 0 does not pass for false.
    const struct {
        QJsonObject json;
        QStringList path;
    } cases[] = {
        {with("isError", QJsonValue::Undefined), {}},
        {with("steps", QJsonValue::Undefined), {}},
        {with("role", "system"), {"role"}},
        {with("role", "User"), {"role"}},
        {with("id", "not-a-uuid"), {"id"}},
        {with("id", "{" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "}"), {"id"}},
        {with("timestamp", "2020-01-01"), {"timestamp"}},
        {with("steps", QJsonArray{badStep}), {"steps", "Index 0", "id"}},
        {with("isError", 0), {"isError"}},
    };
    for (const auto& c : cases) {
        try {
            VexaAgentChatMessage::fromJson(c.json);
            ADD_FAILURE() << compact(c.json).data() << " was read";
        } catch (const VexaAgentDecodingError& error) {
            EXPECT_EQ(error.codingPath(), c.path) << compact(c.json).data();
        }
    }
    // The lookup by text has the same case rule as reading from JSON, and gives an empty result
    // instead of throwing.
    EXPECT_EQ(fromRawValue<VexaAgentChatMessage::Role>(u"assistant"),
              VexaAgentChatMessage::Role::assistant);
    EXPECT_FALSE(fromRawValue<VexaAgentChatMessage::Role>(u"Assistant").has_value());
}
