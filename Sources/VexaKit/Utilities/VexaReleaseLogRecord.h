#pragma once

#include "Localization/VexaLanguage.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// One released version step of an app, as one line of its release history ("release-log.jsonl"
// among the bundle's resources): versions and builds, the kind of bump, a summary and detail
// lines, with translations keyed by language code.
struct VexaReleaseLogRecord {
    QString timestamp;
    QString app;
    QString fromVersion = QStringLiteral("0.0.0");
    QString toVersion = QStringLiteral("1.0.0");
    qint64 fromBuild = 0;
    qint64 toBuild = 100;
    QString bumpKind = QStringLiteral("patch");
    QString section = QStringLiteral("Changed");
    QString summary;
    QStringList details;
    QMap<QString, QString> summaryI18n;     // JSON key "summary_i18n"
    QMap<QString, QStringList> detailsI18n; // JSON key "details_i18n"
    QString gitCommit;

    VexaReleaseLogRecord() = default;
    VexaReleaseLogRecord(const QString& timestamp, const QString& app, const QString& fromVersion,
                         const QString& toVersion, qint64 fromBuild, qint64 toBuild,
                         const QString& bumpKind, const QString& section, const QString& summary,
                         const QStringList& details, const QMap<QString, QString>& summaryI18n,
                         const QMap<QString, QStringList>& detailsI18n, const QString& gitCommit);

    // "<timestamp>-<app>-<toVersion>-<toBuild>".
    QString id() const;
    // The first 10 characters of the timestamp (the date of an ISO 8601 time).
    QString shortDate() const;

    // The summary for a language: its own entry, else pt-BR for pt-PT and zh-Hans for zh-Hant,
    // else "en", else the plain summary. Empty entries are passed over.
    QString localizedSummary(VexaLanguage language) const;
    // The same order over the detail lists; an empty list is passed over.
    QStringList localizedDetails(VexaLanguage language) const;

    // All 13 keys.
    QJsonObject toJson() const;
    // Every key is optional (absent or null: the default); a key present with the wrong JSON
    // type makes the record unreadable.
    static std::optional<VexaReleaseLogRecord> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaReleaseLogRecord&, const VexaReleaseLogRecord&) = default;
};
