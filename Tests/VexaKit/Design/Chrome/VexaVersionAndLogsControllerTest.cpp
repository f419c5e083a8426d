/*
 * Drives the controller behind the version and logs sheet against real log files in a temporary
 * folder and a fixture bundle with release records. The Sheet helper wires the name, version,
 * language, logger and bundle together, and a test then calls reloadAll to fill the release and
 * entry models, whose rows it reads by role name. From there the tests change the level filter,
 * copy, refresh or clear, and compare the models, the clipboard and the files on disk. The
 * clipboard outlives a single Sheet, so tests write a known text to it where an old value could
 * mislead.
 */
#include "Design/Chrome/VexaVersionAndLogsController.h"
#include "ChromeTestSupport.h"
#include "Utilities/VexaAppLogger.h"
#include "VexaTestSupport.h"

#include <QClipboard>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using vexa::test::widgetsApplication;

namespace {

// The version and build that each Sheet gets, shown as "v1.4.0" and "#112" in the chips.
const VexaAppVersion version140{QStringLiteral("1.4.0"), QStringLiteral("112")};

QString fixtureBundle()
{
    // The macro is a string literal set at build time, so the compiler joins it with the bundle
    // name into one path.
    return QStringLiteral(VEXA_TEST_FIXTURES_DIR "/Releases.app");
}

// A controller over a logger of its own folder.
struct Sheet {
    // The order of the members matters: the logger needs the folder's path when it is built, and
    // destruction runs backwards, so the controller goes before the logger it points to and the
    // logger before its folder.
    QTemporaryDir dir;
    VexaAppLogger logger{QStringLiteral("VexaDisk"), dir.path()};
    VexaVersionAndLogsController controller;

    // Only configures the controller. The entry list stays empty until the test calls reloadAll,
    // which lets a test write its log entries first.
    explicit Sheet(VexaLanguage language = VexaLanguage::en)
    {
        controller.setAppName(QStringLiteral("VexaDisk"));
        controller.setVersion(version140);
        controller.setLanguage(language);
        controller.setLogger(&logger);
        controller.setBundle(VexaBundle(fixtureBundle()));
    }

    // Logs `count` entries "entry 0", "entry 1"... whose levels go debug, info, warn, error.
    void logEntries(int count)
    {
        // Relies on the level values running from 0 to 3 in the order debug, info, warn, error.
        // Entry 6, for example, has 6 % 4 = 2 and is a warning.
        for (int i = 0; i < count; ++i)
            logger.log(VexaLogLevel(i % 4), QStringLiteral("test"),
                       QStringLiteral("entry ") + QString::number(i));
    }

    // Keeps the order of the model's rows, so the first message is that of the newest entry.
    QStringList messages()
    {
        QStringList list;
        for (const QVariantMap& row : controller.entries()->rows())
            list.append(row.value("message").toString());
        return list;
    }
};

// Reads one role from every row, top to bottom, so a whole column can be compared with a single
// list. A row without that role adds an empty string and does not shorten the list.
QStringList column(VexaRowListModel* model, const char* role)
{
    QStringList values;
    for (const QVariantMap& row : model->rows())
        values.append(row.value(QString::fromLatin1(role)).toString());
    return values;
}

} // namespace

TEST(VexaVersionAndLogsController, TextsInBothLanguages)
{
    widgetsApplication();
    // The texts stand in the same order as the getters called in the loop, with the title of the
    // first level filter at the end. Adding a text means changing both places.
    struct Case {
        VexaLanguage language;
        QStringList texts;
    };
    const Case cases[] = {
        {VexaLanguage::en,
         {"VexaDisk · Version & Logs", "Version & Release Info", "Version", "v1.4.0", "Build",
          "#112", "v1.4.0 (112)", "Release History (CHANGELOG)",
          "No release log records found for this build.", "Rotating Runtime Logs", "Refresh logs",
          "Copy", "Folder", "Clear", "No runtime log entries match the filter yet.", "All"}},
        {VexaLanguage::tr,
         {"VexaDisk · Sürüm & Loglar", "Sürüm Bilgileri", "Sürüm", "v1.4.0", "Build", "#112",
          "v1.4.0 (112)", "Sürüm Geçmişi (Değişiklik Logu)",
          "Bu derleme için sürüm geçmişi kaydı bulunamadı.", "Uygulama Çalışma Logları",
          "Logları yenile", "Kopyala", "Klasör", "Temizle", "Filtreye uyan çalışma logu henüz yok.",
          "Tümü"}},
    };
    for (const Case& c : cases) {
        Sheet sheet(c.language);
        VexaVersionAndLogsController& s = sheet.controller;
        EXPECT_EQ(QStringList({s.headerTitle(), s.summaryTitle(), s.versionChipTitle(),
                               s.versionChipValue(), s.buildChipTitle(), s.buildChipValue(),
                               s.badgeText(), s.releaseTitle(), s.noReleasesText(), s.logsTitle(),
                               s.refreshTooltip(), s.copyLabel(), s.folderLabel(), s.clearLabel(),
                               s.noEntriesText(),
                               s.levelFilters().at(0).toMap().value("title").toString()}),
                  c.texts);
        // Joins title and level into one string per filter, such as "WARN+=warn", so a wrong
        // pairing shows as well as a wrong text.
        QStringList filters;
        for (const QVariant& filter : s.levelFilters())
            filters.append(filter.toMap().value("title").toString() + "=" +
                           filter.toMap().value("level").toString());
        // The first filter is skipped because its title depends on the language and was compared
        // above. The other three read the same in both languages.
        EXPECT_EQ(filters.mid(1), QStringList({"INFO+=info", "WARN+=warn", "ERROR=error"}));
        EXPECT_EQ(s.logFileName(), "vexadisk.log");
        EXPECT_EQ(s.brandIdentity(), "vexadisk");
    }
    // A controller with nothing set but its name. A name that belongs to no known app gives an
    // empty identity and not a made-up one.
    VexaVersionAndLogsController unknown;
    unknown.setAppName(QStringLiteral("Somebody Else's App"));
    EXPECT_EQ(unknown.brandIdentity(), ""); // the running app's mark
}

// The rows follow the release order, newest at the top, and every column below is listed in that
// same order.
TEST(VexaVersionAndLogsController, ReleaseHistoryComesFromTheBundleNewestFirst)
{
    widgetsApplication();
    Sheet sheet;
    sheet.controller.reloadAll();
    VexaRowListModel* releases = sheet.controller.releases();
    // Three of the app's records (any letter case), the other app's and the broken line left out.
    EXPECT_EQ(column(releases, "version"), QStringList({"v1.4.0", "v1.1.0", "v1.0.0"}));
    // Build, release type and change category are joined into one line, as in "Build 112 ·
    // patch/Fixed".
    EXPECT_EQ(column(releases, "meta"),
              QStringList({"Build 112 · patch/Fixed", "Build 105 · minor/Changed",
                           "Build 100 · major/Added"}));
    EXPECT_EQ(column(releases, "date"), QStringList({"2025", "2025-02-14", "2025-01-10"}));
    // A record without a summary keeps its row and shows an empty text, so the columns stay
    // aligned.
    EXPECT_EQ(column(releases, "summary"), QStringList({"Faster scans", "", "First release"}));
    // Each detail gets a bullet in front, and a record with no details gives an empty list.
    EXPECT_EQ(releases->value(0, "details").toStringList(), QStringList({"• Fewer waits"}));
    EXPECT_EQ(releases->value(1, "details").toStringList(), QStringList());
    EXPECT_EQ(releases->value(2, "details").toStringList(),
              QStringList({"• Drive list", "• Eject all"}));
    // The row id joins timestamp, app, version and build with hyphens, which keeps two builds of
    // the same version apart.
    EXPECT_EQ(releases->value(2, "id").toString(), "2025-01-10T08:00:00Z-VexaDisk-1.0.0-100");

    // The fallback to English works text by text. In Turkish only the oldest summary is
    // translated, in Portuguese only the newest record is, and German has neither, yet each
    // language shows a text for both.
    struct Case {
        VexaLanguage language;
        QString newest;
        QString oldest;
        QString newestDetail;
    };
    const Case cases[] = {
        {VexaLanguage::tr, "Faster scans", "İlk sürüm", "• Fewer waits"},
        {VexaLanguage::ptPT, "Varreduras mais rápidas", "First release", "• Menos esperas"},
        {VexaLanguage::de, "Faster scans", "First release", "• Fewer waits"},
    };
    for (const Case& c : cases) {
        Sheet localized(c.language);
        localized.controller.reloadAll();
        VexaRowListModel* rows = localized.controller.releases();
        EXPECT_EQ(rows->value(0, "summary").toString(), c.newest);
        EXPECT_EQ(rows->value(2, "summary").toString(), c.oldest);
        // Using value(0) gives an empty string when the list is empty, so a missing detail fails
        // the comparison and does not stop the program.
        EXPECT_EQ(rows->value(0, "details").toStringList().value(0), c.newestDetail);
    }
}

TEST(VexaVersionAndLogsController, FallbackReleasesOnlyWhenTheBundleHasNone)
{
    widgetsApplication();
    VexaReleaseLogRecord fallback;
    fallback.timestamp = QStringLiteral("2024-12-24T00:00:00Z");
    fallback.app = QStringLiteral("VexaDisk");
    fallback.toVersion = QStringLiteral("0.9.0");

    // The bundle has three records of its own, so the fallback must neither replace them nor be
    // added as a fourth.
    Sheet withFile;
    withFile.controller.setFallbackReleases({fallback});
    withFile.controller.reloadAll();
    EXPECT_EQ(withFile.controller.releases()->count(), 3);

    // The bundle path used below lies in this folder but is never created, so no release records
    // can be found there.
    QTemporaryDir empty;
    for (const bool giveFallback : {true, false}) {
        Sheet sheet;
        sheet.controller.setBundle(VexaBundle(empty.path() + "/None.app"));
        if (giveFallback)
            sheet.controller.setFallbackReleases({fallback});
        sheet.controller.reloadAll();
        // The fallback record passes through the same row building as the others: its version
        // 0.9.0 is shown as "v0.9.0". Without a fallback the list is simply empty.
        EXPECT_EQ(column(sheet.controller.releases(), "version"),
                  giveFallback ? QStringList({"v0.9.0"}) : QStringList());
    }
}

// The list and the copy have separate limits and opposite orders. Of entries 0 to 299 the list
// shows 299 down to 180, which is 120 rows, and the copy holds 50 up to 299, which is 250 lines.
TEST(VexaVersionAndLogsController, ListsTheNewest120AndCopiesTheNewest250OldestFirst)
{
    widgetsApplication();
    Sheet sheet;
    sheet.logEntries(300);
    VexaVersionAndLogsController& s = sheet.controller;
    EXPECT_EQ(s.entries()->count(), 0); // nothing is read before the sheet comes on screen
    s.reloadAll();
    const QStringList listed = sheet.messages();
    ASSERT_EQ(listed.size(), 120);
    EXPECT_EQ(listed.first(), "entry 299");
    EXPECT_EQ(listed.last(), "entry 180");

    // A known text on the clipboard, so the lines read below can only come from copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_FALSE(s.copiedToast());
    s.copy();
    const QString copied = QGuiApplication::clipboard()->text();
    const QStringList lines = copied.split('\n');
    // A newline at the end would add an empty 251st part to the split, so this count also guards
    // the last line.
    ASSERT_EQ(lines.size(), 250);
    EXPECT_TRUE(lines.first().endsWith("] [test] entry 50")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith("] [test] entry 299"));
    EXPECT_FALSE(copied.endsWith('\n'));
    // The level and category are fixed in the pattern while time, version and build are matched by
    // shape alone. WARN is right for entry 50 because 50 % 4 = 2.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(
                R"(^\[\d{4}-\d\d-\d\dT[^\]]+\] \[WARN\] \[v[^#]+#[^\]]+\] \[test\] entry 50$)"))
            .match(lines.first())
            .hasMatch())
        << lines.first().toStdString();
    EXPECT_TRUE(s.copiedToast());
    EXPECT_EQ(s.copyLabel(), "Copied");

    // The label stays "Copied" through filter changes; a new sheet starts afresh.
    s.selectMinLevel(QStringLiteral("error"));
    EXPECT_EQ(s.copyLabel(), "Copied");
    Sheet next;
    EXPECT_EQ(next.controller.copyLabel(), "Copy");
    // Debug is the lowest level, so a new sheet begins with nothing filtered out.
    EXPECT_EQ(next.controller.selectedMinLevel(), VexaLogLevel::debug);
}

TEST(VexaVersionAndLogsController, TheFilterIsAMinimumForTheListAndTheCopy)
{
    widgetsApplication();
    Sheet sheet;
    // Eight entries give every level twice, so a filter has to find matches in both halves of the
    // log and not just at its end.
    sheet.logEntries(8);
    VexaVersionAndLogsController& s = sheet.controller;
    s.reloadAll();
    struct Case {
        const char* level;
        QStringList messages;
        QStringList levels;
    };
    const Case cases[] = {
        {"debug",
         {"entry 7", "entry 6", "entry 5", "entry 4", "entry 3", "entry 2", "entry 1", "entry 0"},
         {"ERROR", "WARN", "INFO", "DEBUG", "ERROR", "WARN", "INFO", "DEBUG"}},
        {"info",
         {"entry 7", "entry 6", "entry 5", "entry 3", "entry 2", "entry 1"},
         {"ERROR", "WARN", "INFO", "ERROR", "WARN", "INFO"}},
        {"warn", {"entry 7", "entry 6", "entry 3", "entry 2"}, {"ERROR", "WARN", "ERROR", "WARN"}},
        {"error", {"entry 7", "entry 3"}, {"ERROR", "ERROR"}},
    };
    for (const Case& c : cases) {
        // Choosing a level updates the rows by itself, without a reload in between.
        s.selectMinLevel(QString::fromLatin1(c.level));
        EXPECT_EQ(s.selectedMinLevelText(), c.level);
        EXPECT_EQ(sheet.messages(), c.messages) << c.level;
        EXPECT_EQ(column(s.entries(), "level"), c.levels) << c.level;
        s.copy();
        // Each entry takes one line in the copy, so the number of lines equals the number of
        // listed rows if both use the same filter.
        EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n').size(), c.messages.size());
    }
    // Matching is case sensitive, and a refused text leaves the earlier choice standing, which is
    // error from the last case.
    s.selectMinLevel(QStringLiteral("WARN")); // not a level: ignored
    EXPECT_EQ(s.selectedMinLevel(), VexaLogLevel::error);

    // Entries logged while the sheet is open appear after Refresh.
    sheet.logger.error(QStringLiteral("late"), QStringLiteral("test"));
    EXPECT_EQ(sheet.messages().first(), "entry 7");
    s.refresh();
    EXPECT_EQ(sheet.messages().first(), "late");
}

TEST(VexaVersionAndLogsController, ClearDeletesTheRotatedFilesTooAndRereads)
{
    widgetsApplication();
    Sheet sheet;
    VexaLogEntry old(QStringLiteral("OLD"), QStringLiteral("2025-01-01T00:00:00.000Z"),
                     VexaLogLevel::error, QStringLiteral("old"), QStringLiteral("rotated away"),
                     QStringLiteral("1.0.0"), QStringLiteral("100"));
    // A rotated file sits beside the current one, with the same name and ".1" at the end.
    const QString rotated = sheet.logger.currentLogFilePath() + QStringLiteral(".1");
    // Compact JSON keeps the whole entry on one line, and the newline closes that line.
    vexa::test::writeFile(rotated,
                          QJsonDocument(old.toJson()).toJson(QJsonDocument::Compact) + "\n");
    sheet.logEntries(2);
    VexaVersionAndLogsController& s = sheet.controller;
    s.reloadAll();
    EXPECT_EQ(sheet.messages(), QStringList({"entry 1", "entry 0"})); // rotated files not read
    s.copy();
    // The copy, like the list, takes its entries from the current file alone.
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains("rotated away"));

    // Clear has to remove both files and empty the model at once, since the checks below follow
    // without a reload.
    s.clear();
    EXPECT_EQ(s.entries()->count(), 0);
    EXPECT_FALSE(QFileInfo::exists(rotated));
    // The current file is gone as well, not merely cut to zero length.
    EXPECT_FALSE(QFileInfo::exists(sheet.logger.currentLogFilePath()));

    // Copy with nothing to copy still clears the clipboard and says "Copied".
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Sheet fresh;
    // Points the new controller at the log just cleared. That logger belongs to the sheet declared
    // earlier, so it outlives this controller.
    fresh.controller.setLogger(&sheet.logger);
    fresh.controller.copy();
    // The earlier text must be replaced by an empty one, otherwise the user would paste stale
    // content after seeing "Copied".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    EXPECT_EQ(fresh.controller.copyLabel(), "Copied");
}

// With a T in the timestamp, the time column takes at most eight characters after it, so
// 09:26:53.589Z becomes 09:26:53 and a shorter rest is kept whole. Without a T it takes the first
// eight characters, which turns "2025-03-14 09:26:53" into "2025-03-".
TEST(VexaVersionAndLogsController, RowRules)
{
    const std::pair<const char*, const char*> times[] = {
        {"2025-03-14T09:26:53.589Z", "09:26:53"},
        {"2025-03-14T09:26", "09:26"},
        {"2025-03-14T", ""},
        {"2025-03-14 09:26:53", "2025-03-"},
        {"short", "short"},
        {"", ""},
    };
    for (const auto& [timestamp, expected] : times)
        EXPECT_EQ(VexaVersionAndLogsController::timeColumnText(timestamp), expected) << timestamp;

    // The tones are names that the view looks up, so a renamed tone has to change on both sides.
    EXPECT_EQ(VexaVersionAndLogsController::levelTone(VexaLogLevel::debug), "textMuted");
    EXPECT_EQ(VexaVersionAndLogsController::levelTone(VexaLogLevel::info), "success");
    EXPECT_EQ(VexaVersionAndLogsController::levelTone(VexaLogLevel::warn), "warning");
    EXPECT_EQ(VexaVersionAndLogsController::levelTone(VexaLogLevel::error), "danger");

    // An empty category still shows its brackets.
    widgetsApplication();
    Sheet sheet;
    sheet.logger.info(QStringLiteral("no category"), QString());
    sheet.controller.reloadAll();
    EXPECT_EQ(sheet.controller.entries()->value(0, "category").toString(), "[]");
    // The row carries the same tone that levelTone gives for info.
    EXPECT_EQ(sheet.controller.entries()->value(0, "tone").toString(), "success");
}
