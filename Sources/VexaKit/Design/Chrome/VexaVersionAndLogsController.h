#pragma once

#include "Design/Chrome/VexaRowListModel.h"
#include "Localization/VexaLanguage.h"
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaLogEntry.h"
#include "Utilities/VexaReleaseLogRecord.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class VexaAppLogger;

// The state and actions behind the version-and-logs sheet, one object per opening of the sheet:
// the version summary, the release history shipped among the app's resources, and the newest
// entries of the app's runtime log with a minimum-level filter and Refresh, Copy, Folder and
// Clear. Every text is in `language` (a language code). Nothing is read until reloadAll(),
// which the sheet calls when it comes on screen; after that only the filter, Refresh and Clear
// read the log again.
//
// The log is the app's shared logger for `appName` unless a host gives another one in C++
// (setLogger); the release history is the main bundle's unless setBundle() names another.
class VexaVersionAndLogsController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VersionAndLogsController)

    Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY inputsChanged)
    Q_PROPERTY(QString shortVersion READ shortVersion WRITE setShortVersion NOTIFY inputsChanged)
    Q_PROPERTY(QString buildNumber READ buildNumber WRITE setBuildNumber NOTIFY inputsChanged)
    Q_PROPERTY(QString language READ languageCode WRITE setLanguageCode NOTIFY inputsChanged)

    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString brandIdentity READ brandIdentity NOTIFY inputsChanged)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString summaryDescription READ summaryDescription NOTIFY inputsChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY inputsChanged)
    Q_PROPERTY(QString versionChipTitle READ versionChipTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString versionChipValue READ versionChipValue NOTIFY inputsChanged)
    Q_PROPERTY(QString buildChipTitle READ buildChipTitle CONSTANT)
    Q_PROPERTY(QString buildChipValue READ buildChipValue NOTIFY inputsChanged)
    Q_PROPERTY(QString logFileName READ logFileName NOTIFY inputsChanged)
    Q_PROPERTY(QString releaseTitle READ releaseTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString noReleasesText READ noReleasesText NOTIFY inputsChanged)
    Q_PROPERTY(QString logsTitle READ logsTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString refreshTooltip READ refreshTooltip NOTIFY inputsChanged)
    Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY copiedToastChanged)
    Q_PROPERTY(QString folderLabel READ folderLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString clearLabel READ clearLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString noEntriesText READ noEntriesText NOTIFY inputsChanged)
    Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY inputsChanged)
    // The filter's segments in order: maps of "title" and "level" (the level's raw value).
    Q_PROPERTY(QVariantList levelFilters READ levelFilters NOTIFY inputsChanged)

    Q_PROPERTY(QString selectedMinLevel READ selectedMinLevelText NOTIFY selectedMinLevelChanged)
    Q_PROPERTY(bool copiedToast READ copiedToast NOTIFY copiedToastChanged)
    // Rows: id, version, meta, date, summary, details (a list of "• " lines).
    Q_PROPERTY(VexaRowListModel* releases READ releases CONSTANT)
    // Rows: id, time, level, tone (a theme colour name), category, message.
    Q_PROPERTY(VexaRowListModel* entries READ entries CONSTANT)

public:
    static constexpr int listLimit = 120;
    static constexpr int copyLimit = 250;

    explicit VexaVersionAndLogsController(QObject* parent = nullptr);

    QString appName() const { return appName_; }
    void setAppName(const QString& appName);
    QString shortVersion() const { return version_.shortVersion; }
    void setShortVersion(const QString& shortVersion);
    QString buildNumber() const { return version_.buildNumber; }
    void setBuildNumber(const QString& buildNumber);
    QString languageCode() const;
    void setLanguageCode(const QString& code);
    VexaLanguage language() const { return language_; }
    void setLanguage(VexaLanguage language);
    void setVersion(const VexaAppVersion& version);

    // The log to show and act on; none means the shared logger of `appName`.
    void setLogger(VexaAppLogger* logger);
    VexaAppLogger& logger() const;
    // Where the release history is read from (the main bundle unless set).
    void setBundle(const VexaBundle& bundle);
    // Shown when the bundle yields no release records.
    void setFallbackReleases(const QList<VexaReleaseLogRecord>& releases);

    QString headerTitle() const;
    QString brandIdentity() const;
    QString summaryTitle() const;
    QString summaryDescription() const;
    QString badgeText() const;
    QString versionChipTitle() const;
    QString versionChipValue() const;
    static QString buildChipTitle() { return QStringLiteral("Build"); }
    QString buildChipValue() const;
    QString logFileName() const;
    QString releaseTitle() const;
    QString noReleasesText() const;
    QString logsTitle() const;
    QString refreshTooltip() const;
    QString copyLabel() const;
    QString folderLabel() const;
    QString clearLabel() const;
    QString noEntriesText() const;
    QString closeLabel() const;
    QVariantList levelFilters() const;

    VexaLogLevel selectedMinLevel() const { return selectedMinLevel_; }
    QString selectedMinLevelText() const;
    bool copiedToast() const { return copiedToast_; }
    VexaRowListModel* releases() { return &releases_; }
    VexaRowListModel* entries() { return &entries_; }
    const QList<VexaLogEntry>& entryList() const { return entryList_; }
    const QList<VexaReleaseLogRecord>& releaseList() const { return releaseList_; }

    // Reads the release history and the log entries.
    Q_INVOKABLE void reloadAll();
    // Keeps entries at or above `level` (a raw value; an unknown one is ignored) and rereads.
    Q_INVOKABLE void selectMinLevel(const QString& level);
    void selectMinLevel(VexaLogLevel level);
    Q_INVOKABLE void refresh();
    // Puts the newest entries at or above the filter, oldest first, on the clipboard as text.
    Q_INVOKABLE void copy();
    Q_INVOKABLE void revealFolder();
    // Deletes the log files, then rereads.
    Q_INVOKABLE void clear();

    // What a log row's time column shows: the 8 characters after the first "T" of the
    // timestamp (fewer at its end), else its first 8 characters.
    static QString timeColumnText(const QString& timestamp);
    // The theme colour of a level's label: textMuted, success, warning, danger.
    static QString levelTone(VexaLogLevel level);
    // "Build 112 · minor/Added".
    static QString releaseMetaText(const VexaReleaseLogRecord& record);

Q_SIGNALS:
    void inputsChanged();
    void selectedMinLevelChanged();
    void copiedToastChanged();

private:
    QString text(const QString& en, const QString& tr) const;
    void setEntries(QList<VexaLogEntry> entries);
    void readEntries();

    QString appName_;
    VexaAppVersion version_;
    VexaLanguage language_ = VexaLanguage::en;
    VexaAppLogger* logger_ = nullptr;
    std::optional<VexaBundle> bundle_;
    QList<VexaReleaseLogRecord> fallbackReleases_;

    VexaLogLevel selectedMinLevel_ = VexaLogLevel::debug;
    bool copiedToast_ = false;
    QList<VexaLogEntry> entryList_;
    QList<VexaReleaseLogRecord> releaseList_;
    VexaRowListModel releases_;
    VexaRowListModel entries_;
};
