#pragma once

#include "Cloud/VexaAgentSendableValue.h"
#include "Utilities/VexaEnum.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <array>

// The records a tool-using assistant turn exchanges with its host. Plain values; no field is
// validated or limited. Step records and chat messages have a JSON form with which a host can
// keep a chat: ids as upper-case UUID texts, timestamps as seconds since 2001-01-01T00:00:00Z.

// A tool the host offers to the model.
struct VexaAgentToolDefinition {
    QString name;
    QString description;
    AnySendableValue::Object parametersJSON; // the JSON Schema of the arguments

    VexaAgentToolDefinition(const QString& name, const QString& description,
                            const AnySendableValue::Object& parameters)
        : name(name), description(description), parametersJSON(parameters)
    {
    }
    // {"type":"function","function":{"name","description","parameters"}}, the schema passed on
    // unchanged in plain JSON.
    QJsonObject toOpenAIDictionary() const;
    friend bool operator==(const VexaAgentToolDefinition&,
                           const VexaAgentToolDefinition&) = default;
};

// The model's request to run one tool.
struct VexaAgentToolCall {
    QString id;
    QString name;
    AnySendableValue::Object arguments;
    friend bool operator==(const VexaAgentToolCall&, const VexaAgentToolCall&) = default;
};

// What the host's tool executor answers for one call. `output` goes back to the model as it
// is; a host must treat it, like everything a tool reads from outside, as untrusted text.
struct VexaAgentToolResult {
    bool ok = false;
    QString output;
    bool requiresHumanAction = false;
    friend bool operator==(const VexaAgentToolResult&, const VexaAgentToolResult&) = default;
};

// One executed tool step, as the host shows it.
struct VexaAgentStepRecord {
    QUuid id;
    QString toolName;
    QString summary;
    bool ok = false;
    QDateTime timestamp;

    friend bool operator==(const VexaAgentStepRecord&, const VexaAgentStepRecord&) = default;
    QJsonObject toJson() const;
    // Throws VexaAgentDecodingError when a key is missing or has the wrong type.
    static VexaAgentStepRecord fromJson(const QJsonValue& json, const QStringList& codingPath = {});
};

// One message of the visible chat.
struct VexaAgentChatMessage {
    enum class Role { user, assistant };

    QUuid id;
    Role role = Role::user;
    QString text;
    QList<VexaAgentStepRecord> steps;
    bool isError = false; // the engine leaves such messages out of the history it sends
    QDateTime timestamp;

    friend bool operator==(const VexaAgentChatMessage&, const VexaAgentChatMessage&) = default;
    QJsonObject toJson() const;
    static VexaAgentChatMessage fromJson(const QJsonValue& json,
                                         const QStringList& codingPath = {});
};

template <> struct VexaEnumTraits<VexaAgentChatMessage::Role> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaAgentChatMessage::Role::user, u"user"},
        VexaEnumEntry{VexaAgentChatMessage::Role::assistant, u"assistant"},
    };
};

inline size_t qHash(VexaAgentChatMessage::Role role, size_t seed = 0)
{
    return qHash(rawValue(role), seed);
}

namespace detail {
// The date form of the agent records: seconds since 2001-01-01T00:00:00Z as a JSON number.
double agentTimestampSeconds(const QDateTime& date);
QDateTime agentTimestampFromSeconds(double seconds);
} // namespace detail
