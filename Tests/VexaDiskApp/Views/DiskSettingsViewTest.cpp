// The settings sheet loaded over a view model: its size, the four saved settings with the
// taskbar-icon callback, launch at login through the autostart entry, Done and the language.

#include "DiskViewTestKit.h"
#include "VexaTestQuickItems.h"

#include "Design/Language/VexaLanguageControls.h"
#include "Localization/VexaLanguage.h"
#include "Models/VexaDiskSettings.h"
#include "System/VexaLaunchAtLogin.h"
#include "Views/ScreenModels/DiskSettingsUIState.h"

#include <QDir>
#include <QFile>

using namespace vexa::test;
using namespace vexa::test::views;

namespace {

// The view model belongs to the studio, so a test can open several sheets in turn over the same
// one. Callers create the studio before the scene, which makes the scene go first. Only the host's
// closeCount changes when the sheet asks to close.
std::unique_ptr<ScreenScene> settingsSheet(Studio& studio)
{
    // A window larger than the sheet: the sheet keeps its own size. The host counts `close`.
    return std::make_unique<ScreenScene>(QStringLiteral("DiskSettingsView"), withViewModel(studio),
                                         QSize(900, 700), false,
                                         "property int closeCount: 0\nonClose: closeCount++");
}

// A toggle that is not found reads as off, so only a true answer also proves that the name exists
// in the sheet.
bool isOn(ScreenScene& scene, const char* name)
{
    QQuickItem* toggle = scene.find(QString::fromUtf8(name));
    return toggle && toggle->property("isOn").toBool();
}

// Picks `code` in the sheet's language picker, as its list does.
bool chooseLanguage(ScreenScene& scene, const QString& code)
{
    // True means that the picker and its choices were found, not that the language changed:
    // callers assert on it, then check the effects themselves.
    QQuickItem* picker = scene.find(QStringLiteral("languagePicker"));
    QObject* choices = picker ? picker->property("choices").value<QObject*>() : nullptr;
    if (!choices)
        return false;
    // Called by name through the meta-object, so the method has to stay invokable under this name
    // with a single QString.
    QMetaObject::invokeMethod(choices, "chooseLanguage", Q_ARG(QString, code));
    scene.settle();
    return true;
}

} // namespace

TEST(DiskSettingsView, KeepsItsSizeAndShowsTheSettings)
{
    auto studio = sampleStudio(false);
    auto scene = settingsSheet(*studio);
    // Fatal, because the lines below use the loaded item.
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_EQ(scene->item()->width(), 520);
    // As high as its content: the language card ends one inset above the sheet's bottom.
    QQuickItem* picker = vexa::test::findItem(scene->item(), QStringLiteral("languagePicker"));
    ASSERT_TRUE(picker);
    // Mapped into the sheet's coordinates, as the picker's own position is relative to its parent.
    // With a bottom edge at 600, the sheet must be higher than 600 and lower than 660.
    const qreal pickerBottom = picker->mapToItem(scene->item(), QPointF(0, picker->height())).y();
    EXPECT_GT(scene->item()->height(), pickerBottom);
    EXPECT_LT(scene->item()->height() - pickerBottom, 60) << "an empty band below the last card";
    EXPECT_TRUE(hasContent(scene->render()));

    const QStringList texts = shownTexts(scene->item());
    // Each text must match a whole entry of the list, not a part of one. A missing text is named
    // in the failure and the loop goes on, so one run shows them all.
    for (const char* expected :
         {"VexaDisk Settings", "Done",
          "Auto-Eject external drives before Linux Sleep (Sleep Guard)",
          "Warn when Windows NTFS external volumes mount Read-Only", "Start in System Tray only",
          "Hide Taskbar Icon (System Tray utility mode)", "Launch VexaDisk at Linux Login",
          "Language"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    // The defaults: only the NTFS warning is on; no login item in this home.
    EXPECT_FALSE(isOn(*scene, "autoEjectToggle"));
    EXPECT_TRUE(isOn(*scene, "warnNTFSToggle"));
    EXPECT_FALSE(isOn(*scene, "startInTrayToggle"));
    EXPECT_FALSE(isOn(*scene, "hideTaskbarIconToggle"));
    EXPECT_FALSE(isOn(*scene, "launchAtLoginToggle"));
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DiskSettingsView, TogglesSaveAndOnlyTheTaskbarIconReachesTheCallback)
{
    auto studio = sampleStudio(false);
    QList<bool> calls;
    // Keeps each value in order, so the checks notice a missing call, a repeated one and a wrong
    // value alike.
    studio->vm().setOnHideDockIconChanged([&](bool hidden) { calls << hidden; });
    auto scene = settingsSheet(*studio);
    ASSERT_EQ(scene->errors(), QString());

    // After the click three places must agree: the settings loaded anew, the toggle in the sheet
    // and the value given to the callback.
    scene->click(scene->find(QStringLiteral("hideTaskbarIconToggle")));
    EXPECT_TRUE(VexaDiskSettings::load().hideDockIcon);
    EXPECT_TRUE(isOn(*scene, "hideTaskbarIconToggle"));
    EXPECT_EQ(calls, QList<bool>{true});
    scene->click(scene->find(QStringLiteral("hideTaskbarIconToggle")));
    EXPECT_FALSE(VexaDiskSettings::load().hideDockIcon);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
    // the list with one element above needs none.
    EXPECT_EQ(calls, (QList<bool>{true, false}));

    scene->click(scene->find(QStringLiteral("autoEjectToggle")));
    scene->click(scene->find(QStringLiteral("warnNTFSToggle")));
    scene->click(scene->find(QStringLiteral("startInTrayToggle")));
    // One click flips each setting from its default: auto-eject and tray start go on, while the
    // NTFS warning, on by default, goes off.
    const VexaDiskSettings saved = VexaDiskSettings::load();
    EXPECT_TRUE(saved.autoEjectBeforeSleep);
    EXPECT_FALSE(saved.warnOnNTFSReadOnly);
    EXPECT_TRUE(saved.startInMenuBarOnly);
    EXPECT_TRUE(isOn(*scene, "autoEjectToggle"));
    EXPECT_FALSE(isOn(*scene, "warnNTFSToggle"));
    // Still the two calls made by the taskbar icon: the other three toggles added none.
    EXPECT_EQ(calls.size(), 2);

    // A click anywhere on the label switches too.
    QQuickItem* toggle = scene->find(QStringLiteral("autoEjectToggle"));
    // Four pixels from the right edge, halfway down: a toggle 300 wide and 24 high is clicked at
    // (296, 12). Auto-eject was switched on above, so this click turns it off.
    scene->click(toggle, QPointF(toggle->width() - 4, toggle->height() / 2));
    EXPECT_FALSE(studio->vm().autoEjectBeforeSleep());
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DiskSettingsView, DoneOnlyAsksToClose)
{
    auto studio = sampleStudio(false);
    auto scene = settingsSheet(*studio);
    ASSERT_EQ(scene->errors(), QString());
    // Moves one setting away from its default first, so a Done that put the defaults back would
    // fail the comparisons below.
    scene->click(scene->find(QStringLiteral("autoEjectToggle")));
    const VexaDiskSettings before = VexaDiskSettings::load();
    scene->click(scene->find(QStringLiteral("doneButton")));
    // The host only counts the request and leaves the sheet loaded; one click must give exactly
    // one request.
    EXPECT_EQ(scene->root()->property("closeCount").toInt(), 1);
    EXPECT_EQ(VexaDiskSettings::load(), before);
    // The view model is compared as well as the saved settings, since either could change without
    // the other.
    EXPECT_EQ(studio->vm().settings(), before);
}

TEST(DiskSettingsView, LaunchAtLoginFollowsTheAutostartEntry)
{
    // One studio serves the three sheets opened below. Each block destroys its scene at the end,
    // so the next toggle cannot keep its state from the sheet before.
    auto studio = sampleStudio(false);
    {
        auto scene = settingsSheet(*studio);
        ASSERT_EQ(scene->errors(), QString());
        scene->click(scene->find(QStringLiteral("launchAtLoginToggle")));
        EXPECT_TRUE(VexaLaunchAtLogin::isEnabled());
        EXPECT_TRUE(QFile::exists(VexaLaunchAtLogin::entryPath()));
        EXPECT_TRUE(isOn(*scene, "launchAtLoginToggle"));
        scene->click(scene->find(QStringLiteral("launchAtLoginToggle")));
        EXPECT_FALSE(VexaLaunchAtLogin::isEnabled());
        EXPECT_FALSE(isOn(*scene, "launchAtLoginToggle"));
        // Switched on directly and not by a click, so that an entry exists for the next sheet to
        // find; the later steps depend on it, hence the fatal check.
        ASSERT_TRUE(VexaLaunchAtLogin::setEnabled(true));
    }
    // Removed elsewhere while the sheet was closed: the next sheet shows it off.
    {
        // The entry is still there at this point, so a new sheet starts with the toggle on. The
        // removal follows once this scene is gone.
        auto scene = settingsSheet(*studio);
        EXPECT_TRUE(isOn(*scene, "launchAtLoginToggle"));
    }
    // Deletes the file itself instead of calling setEnabled(false), as another program would, at a
    // moment when no sheet is open.
    ASSERT_TRUE(QFile::remove(VexaLaunchAtLogin::entryPath()));
    {
        auto scene = settingsSheet(*studio);
        EXPECT_FALSE(isOn(*scene, "launchAtLoginToggle"));

        // The entry cannot be written (a file stands where its folder goes): the toggle stays
        // off.
        const QString folder = QFileInfo(VexaLaunchAtLogin::entryPath()).absolutePath();
        // The folder has to go first, because a file cannot take a path that a directory holds.
        // With a plain file there, nothing can be created below it, whatever rights the user has.
        // Everything in the folder is deleted, so the entry's path must lie in a home made for the
        // tests.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        writeFile(folder, "not a folder");
        scene->click(scene->find(QStringLiteral("launchAtLoginToggle")));
        EXPECT_FALSE(isOn(*scene, "launchAtLoginToggle"));
        EXPECT_FALSE(VexaLaunchAtLogin::isEnabled());
        EXPECT_EQ(scene->messages(), QStringList());
    }
}

TEST(DiskSettingsUIState, ReadsTheSystemStateAgainAfterEveryChange)
{
    // A login item made of three locals: `enabled` is the system's state, `refuse` makes a change
    // fail and leave that state alone, and `log` records the order of calls. The lambdas hold
    // references to them, so they are declared before the state object and outlive it.
    bool enabled = false;
    bool refuse = false;
    QStringList log;
    DiskSettingsUIState state(
        DiskSettingsUIState::LoginItem{[&] {
                                           log << QStringLiteral("read");
                                           return enabled;
                                       },
                                       [&](bool on) {
                                           // The bool is formatted as a number, which gives "set
                                           // 1" and "set 0" in the log.
                                           log << QStringLiteral("set %1").arg(on);
                                           if (!refuse)
                                               enabled = on;
                                           return !refuse;
                                       }});
    EXPECT_FALSE(state.launchAtLogin());
    // Attached after the first check and before the first change, so it counts the signals of the
    // two set calls alone.
    studio::SignalCount changes(&state, &DiskSettingsUIState::launchAtLoginChanged);
    state.setLaunchAtLogin(true);
    EXPECT_TRUE(state.launchAtLogin());
    // From here a change is refused: off is asked for, `enabled` stays true, and the state must
    // answer true because it goes by what the system says and not by what was requested.
    refuse = true;
    state.setLaunchAtLogin(false);
    EXPECT_TRUE(state.launchAtLogin());
    // One read comes before the first change and one after each change, the refused one included.
    EXPECT_EQ(log, (QStringList{"read", "set 1", "read", "set 0", "read"}));
    // Announced each time, so a toggle flipped by a click goes back to the system's state.
    EXPECT_EQ(changes.size(), 2);
}

TEST(DiskSettingsView, PickingTurkishSwitchesTheSheetAndTheAppAtOnce)
{
    auto studio = sampleStudio(false);
    auto scene = settingsSheet(*studio);
    ASSERT_EQ(scene->errors(), QString());
    ASSERT_TRUE(chooseLanguage(*scene, QStringLiteral("tr")));
    EXPECT_EQ(studio->vm().language(), VexaLanguage::tr);
    EXPECT_EQ(VexaLanguageInfo::storedPreferenceCode(), QStringLiteral("tr"));
    // Read from the scene that was already open, so the new language must reach a loaded sheet
    // without opening it again.
    const QStringList texts = shownTexts(scene->item());
    EXPECT_TRUE(texts.contains(QStringLiteral("VexaDisk Ayarları")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Tamam")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Dil")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Yalnızca Sistem Tepsisinde başlat")));
    EXPECT_EQ(scene->messages(), QStringList());
}

// A language without a pack changes no word: the toast warns that the pack is missing rather
// than showing a done change; a language the interface can show says nothing.
TEST(DiskSettingsView, PickingALanguageWithoutAPackWarnsThatThePackIsMissing)
{
    // The "fr" row can expect a warning only while French has no pack; if one is added, another
    // language without a pack has to take its place.
    ASSERT_FALSE(VexaLanguageControls::hasLanguagePack(VexaLanguage::fr));
    // The expected note comes from the same function the app offers for it, so this test covers
    // when the note appears and not its wording.
    const struct {
        const char* code;
        QString toast;
    } cases[] = {
        {"fr", VexaLanguageControls::missingPackNote(VexaLanguage::fr, VexaLanguage::fr)},
        {"tr", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A new studio for each row: the toast of the "fr" row must not be left over in the "tr"
        // row, which expects none.
        auto studio = sampleStudio(false);
        auto scene = settingsSheet(*studio);
        ASSERT_EQ(scene->errors(), QString());
        ASSERT_TRUE(chooseLanguage(*scene, QString::fromLatin1(c.code)));
        EXPECT_EQ(studio->vm().toastMessage(), c.toast);
        // The error flag is checked only where a toast is expected; without one it has nothing to
        // describe.
        if (!c.toast.isEmpty())
            EXPECT_TRUE(studio->vm().toastIsError());
    }
}
