/*
 * Turns release records and log entries into keyed rows for two list models and derives the
 * sheet's texts from the app name, version and language. The setters store their input without
 * reading files; reloadAll() then loads the releases first and the log entries after them. Filter
 * changes, refresh() and clear() go through readEntries(), which asks logger() again and hands the
 * result to setEntries(), so the typed list and the model's rows are replaced together. copy()
 * does not use those rows and takes its text straight from the logger.
 */
#include "VexaVersionAndLogsController.h"

#include "Design/Emblems/VexaAppIdentity.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaReleaseLogReader.h"
#include "Utilities/VexaVersionBadge.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace {

// The position of a name sets its role number in the model. The keys of the rows built in
// reloadAll() and setEntries() must be spelled the same way, because a name without a matching key
// reads as an invalid value.
const QByteArrayList releaseRoles{"id", "version", "meta", "date", "summary", "details"};
const QByteArrayList entryRoles{"id", "time", "level", "tone", "category", "message"};

} // namespace

VexaVersionAndLogsController::VexaVersionAndLogsController(QObject* parent)
    : QObject(parent), releases_(releaseRoles), entries_(entryRoles)
{
}

void VexaVersionAndLogsController::setAppName(const QString& appName)
{
    // An unchanged name returns early, so the many bindings that listen to inputsChanged are not
    // evaluated again for nothing.
    if (appName == appName_)
        return;
    appName_ = appName;
    Q_EMIT inputsChanged();
}

void VexaVersionAndLogsController::setShortVersion(const QString& shortVersion)
{
    if (shortVersion == version_.shortVersion)
        return;
    version_.shortVersion = shortVersion;
    Q_EMIT inputsChanged();
}

void VexaVersionAndLogsController::setBuildNumber(const QString& buildNumber)
{
    if (buildNumber == version_.buildNumber)
        return;
    version_.buildNumber = buildNumber;
    Q_EMIT inputsChanged();
}

// Replaces the whole version under a single inputsChanged, where calling the separate setters
// emits one signal for each part that differs.
void VexaVersionAndLogsController::setVersion(const VexaAppVersion& version)
{
    if (version == version_)
        return;
    version_ = version;
    Q_EMIT inputsChanged();
}

QString VexaVersionAndLogsController::languageCode() const
{
    return rawValue(language_);
}

void VexaVersionAndLogsController::setLanguageCode(const QString& code)
{
    // A code that matches no language leaves the current one in place and emits nothing.
    if (const auto language = VexaLanguageInfo::fromRawValue(code))
        setLanguage(*language);
}

void VexaVersionAndLogsController::setLanguage(VexaLanguage language)
{
    if (language == language_)
        return;
    // Release rows hold text already resolved in the language of the last reloadAll(), so they
    // change only with the next one, while texts bound to inputsChanged follow at once.
    language_ = language;
    Q_EMIT inputsChanged();
}

void VexaVersionAndLogsController::setLogger(VexaAppLogger* logger)
{
    // Only the pointer is kept, without ownership, so the logger has to live for as long as it is
    // set here; null returns to the shared logger. The signal matters because logFileName()
    // depends on the logger.
    logger_ = logger;
    Q_EMIT inputsChanged();
}

VexaAppLogger& VexaVersionAndLogsController::logger() const
{
    // Resolved on each call instead of being stored, so a new appName_ counts from the next read,
    // copy or clear. A logger that was set explicitly wins over the name.
    return logger_ ? *logger_ : VexaAppLogger::shared(appName_);
}

void VexaVersionAndLogsController::setBundle(const VexaBundle& bundle)
{
    // No signal is needed, as no property is computed from the bundle; it takes effect at the next
    // reloadAll().
    bundle_ = bundle;
}

void VexaVersionAndLogsController::setFallbackReleases(const QList<VexaReleaseLogRecord>& releases)
{
    fallbackReleases_ = releases;
}

QString VexaVersionAndLogsController::text(const QString& en, const QString& tr) const
{
    return vexaText(en, tr, {}, language_);
}

QString VexaVersionAndLogsController::headerTitle() const
{
    return appName_ + QStringLiteral(" · ") +
           text(QStringLiteral("Version & Logs"), QStringLiteral("Sürüm & Loglar"));
}

QString VexaVersionAndLogsController::brandIdentity() const
{
    // An app name that resolves to no identity gives an empty string.
    const auto identity = VexaAppIdentities::resolve(appName_);
    return identity ? rawValue(*identity) : QString();
}

QString VexaVersionAndLogsController::summaryTitle() const
{
    return text(QStringLiteral("Version & Release Info"), QStringLiteral("Sürüm Bilgileri"));
}

QString VexaVersionAndLogsController::summaryDescription() const
{
    return text(QStringLiteral("Application version details, full release changelog from "
                               "initial release to latest, and runtime logs."),
                QStringLiteral("Uygulama sürüm bilgileri, ilk sürümden son sürüme kadar tüm "
                               "değişiklik geçmişi ve çalışma logları."));
}

QString VexaVersionAndLogsController::badgeText() const
{
    return VexaVersionBadge::text(version_, true);
}

QString VexaVersionAndLogsController::versionChipTitle() const
{
    return text(QStringLiteral("Version"), QStringLiteral("Sürüm"));
}

QString VexaVersionAndLogsController::versionChipValue() const
{
    return version_.tag();
}

QString VexaVersionAndLogsController::buildChipValue() const
{
    return QLatin1Char('#') + version_.buildNumber;
}

QString VexaVersionAndLogsController::logFileName() const
{
    // QFileInfo cuts the name out of the path string alone, so the file need not exist:
    // "logs/app.log" gives "app.log".
    return QFileInfo(logger().currentLogFilePath()).fileName();
}

QString VexaVersionAndLogsController::releaseTitle() const
{
    return text(QStringLiteral("Release History (CHANGELOG)"),
                QStringLiteral("Sürüm Geçmişi (Değişiklik Logu)"));
}

QString VexaVersionAndLogsController::noReleasesText() const
{
    return text(QStringLiteral("No release log records found for this build."),
                QStringLiteral("Bu derleme için sürüm geçmişi kaydı bulunamadı."));
}

QString VexaVersionAndLogsController::logsTitle() const
{
    return text(QStringLiteral("Rotating Runtime Logs"),
                QStringLiteral("Uygulama Çalışma Logları"));
}

QString VexaVersionAndLogsController::refreshTooltip() const
{
    return text(QStringLiteral("Refresh logs"), QStringLiteral("Logları yenile"));
}

QString VexaVersionAndLogsController::copyLabel() const
{
    return copiedToast_ ? text(QStringLiteral("Copied"), QStringLiteral("Kopyalandı"))
                        : text(QStringLiteral("Copy"), QStringLiteral("Kopyala"));
}

QString VexaVersionAndLogsController::folderLabel() const
{
    return text(QStringLiteral("Folder"), QStringLiteral("Klasör"));
}

QString VexaVersionAndLogsController::clearLabel() const
{
    return text(QStringLiteral("Clear"), QStringLiteral("Temizle"));
}

QString VexaVersionAndLogsController::noEntriesText() const
{
    return text(QStringLiteral("No runtime log entries match the filter yet."),
                QStringLiteral("Filtreye uyan çalışma logu henüz yok."));
}

QString VexaVersionAndLogsController::closeLabel() const
{
    return text(QStringLiteral("Close"), QStringLiteral("Kapat"));
}

QVariantList VexaVersionAndLogsController::levelFilters() const
{
    const auto filter = [](const QString& title, VexaLogLevel level) {
        return QVariantMap{{QStringLiteral("title"), title},
                           {QStringLiteral("level"), rawValue(level)}};
    };
    // "All" carries debug, the level the filter starts with, so choosing it restores the initial
    // state. The other titles are level names and stay the same in both languages.
    return {filter(text(QStringLiteral("All"), QStringLiteral("Tümü")), VexaLogLevel::debug),
            filter(QStringLiteral("INFO+"), VexaLogLevel::info),
            filter(QStringLiteral("WARN+"), VexaLogLevel::warn),
            filter(QStringLiteral("ERROR"), VexaLogLevel::error)};
}

QString VexaVersionAndLogsController::selectedMinLevelText() const
{
    return rawValue(selectedMinLevel_);
}

void VexaVersionAndLogsController::reloadAll()
{
    // Both the app name and the bundle are used here, so they have to be set before this call to
    // affect the history.
    QList<VexaReleaseLogRecord> records =
        VexaReleaseLogReader::loadBundled(appName_, bundle_ ? *bundle_ : VexaBundle::main());
    if (records.isEmpty())
        records = fallbackReleases_;
    // Both lists share their data until one is modified; std::as_const in the loop below keeps the
    // iteration from detaching and copying it.
    releaseList_ = records;
    QList<QVariantMap> rows;
    rows.reserve(records.size());
    for (const VexaReleaseLogRecord& record : std::as_const(records)) {
        // Each detail line gets its bullet here and the lines stay a list, so a delegate can lay
        // them out one by one. A record without details gives an empty list.
        QStringList details;
        for (const QString& line : record.localizedDetails(language_))
            details.append(QStringLiteral("• ") + line);
        rows.append({{QStringLiteral("id"), record.id()},
                     {QStringLiteral("version"), QStringLiteral("v") + record.toVersion},
                     {QStringLiteral("meta"), releaseMetaText(record)},
                     {QStringLiteral("date"), record.shortDate()},
                     {QStringLiteral("summary"), record.localizedSummary(language_)},
                     {QStringLiteral("details"), details}});
    }
    releases_.setRows(std::move(rows));
    readEntries();
}

void VexaVersionAndLogsController::selectMinLevel(const QString& level)
{
    if (const auto parsed = fromRawValue<VexaLogLevel>(level))
        selectMinLevel(*parsed);
}

void VexaVersionAndLogsController::selectMinLevel(VexaLogLevel level)
{
    // Choosing the level already in force still rereads the log and leaves out only the signal.
    // The level is stored first because readEntries() passes it to the logger.
    const bool changed = level != selectedMinLevel_;
    selectedMinLevel_ = level;
    if (changed)
        Q_EMIT selectedMinLevelChanged();
    readEntries();
}

void VexaVersionAndLogsController::refresh()
{
    readEntries();
}

void VexaVersionAndLogsController::copy()
{
    // The text comes from a fresh query with copyLimit (250) instead of listLimit (120), so it can
    // hold more entries than the list shows, including ones written since the last read.
    const QString plain = logger().exportPlainText(copyLimit, selectedMinLevel_);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(plain);
    if (!copiedToast_) {
        copiedToast_ = true;
        Q_EMIT copiedToastChanged();
    }
}

void VexaVersionAndLogsController::revealFolder()
{
    logger().revealInFinder();
}

void VexaVersionAndLogsController::clear()
{
    logger().clear();
    // Without this read the list would go on showing the entries from before the clearing.
    readEntries();
}

void VexaVersionAndLogsController::readEntries()
{
    setEntries(logger().recentEntries(listLimit, selectedMinLevel_));
}

void VexaVersionAndLogsController::setEntries(QList<VexaLogEntry> entries)
{
    entryList_ = std::move(entries);
    QList<QVariantMap> rows;
    rows.reserve(entryList_.size());
    for (const VexaLogEntry& entry : std::as_const(entryList_)) {
        rows.append(
            {{QStringLiteral("id"), entry.id},
             {QStringLiteral("time"), timeColumnText(entry.timestamp)},
             {QStringLiteral("level"), label(entry.level)},
             {QStringLiteral("tone"), levelTone(entry.level)},
             {QStringLiteral("category"), QLatin1Char('[') + entry.category + QLatin1Char(']')},
             {QStringLiteral("message"), entry.message}});
    }
    // When two reads return the same number of entries, for instance both filled up to listLimit,
    // setRows() updates the rows in place and the view is not reset.
    entries_.setRows(std::move(rows));
}

QString VexaVersionAndLogsController::timeColumnText(const QString& timestamp)
{
    // "T09:15:42.120" has its "T" at 0, so the 8 characters from 1 on give "09:15:42". Without a
    // "T", "09:15:42.120" gives the same through left(8), and a shorter text is returned whole.
    const qsizetype t = timestamp.indexOf(QLatin1Char('T'));
    return t < 0 ? timestamp.left(8) : timestamp.mid(t + 1, 8);
}

QString VexaVersionAndLogsController::levelTone(VexaLogLevel level)
{
    switch (level) {
    case VexaLogLevel::debug:
        return QStringLiteral("textMuted");
    case VexaLogLevel::info:
        return QStringLiteral("success");
    case VexaLogLevel::warn:
        return QStringLiteral("warning");
    case VexaLogLevel::error:
        return QStringLiteral("danger");
    }
    // Reached only by a value outside the four enumerators; it is shown as quietly as debug.
    return QStringLiteral("textMuted");
}

QString VexaVersionAndLogsController::releaseMetaText(const VexaReleaseLogRecord& record)
{
    return QStringLiteral("Build ") + QString::number(record.toBuild) + QStringLiteral(" · ") +
           record.bumpKind + QLatin1Char('/') + record.section;
}
