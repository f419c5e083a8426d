#pragma once

#include "Suite/VexaSuiteApp.h"
#include "Suite/VexaSuiteCommandKind.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

// One command as it travels between suite apps. Texts are carried as the sender gave them.
struct VexaSuiteCommandEnvelope {
    QUuid id;
    QDateTime timestamp;
    VexaSuiteApp sourceApp = VexaSuiteApp::vexaDisk;
    VexaSuiteApp targetApp = VexaSuiteApp::vexaDisk;
    VexaSuiteCommandKind kind = VexaSuiteCommandKind::diskRefreshDrives;
    std::optional<qint32> targetPID;
    std::optional<QString> targetName;
    std::optional<QString> payload;

    // A fresh command: new identifier, the current time.
    static VexaSuiteCommandEnvelope make(VexaSuiteCommandKind kind, VexaSuiteApp sourceApp,
                                         VexaSuiteApp targetApp,
                                         std::optional<qint32> targetPID = std::nullopt,
                                         std::optional<QString> targetName = std::nullopt,
                                         std::optional<QString> payload = std::nullopt);

    // JSON keys are the field names; absent optionals are left out; the date has whole seconds.
    QJsonObject toJson() const;
    std::optional<QByteArray> encoded() const;
    // The first five keys are required; the rest may be missing or null. Anything malformed
    // (a date with a fraction, an unknown app or kind, a wrong type) rejects the record.
    static std::optional<VexaSuiteCommandEnvelope> fromJson(const QJsonObject& object);
    static std::optional<VexaSuiteCommandEnvelope> decode(const QByteArray& bytes);

    friend bool operator==(const VexaSuiteCommandEnvelope&,
                           const VexaSuiteCommandEnvelope&) = default;
};
