// The built app as a screen reader or a magnifier meets it: under a real X session with a
// window manager and a tray host, its interface read over the accessibility bus (AT-SPI).

#include "Localization/VexaLanguage.h"
#include "ShownStudio.h"

#include <QScopeGuard>

using namespace Qt::StringLiterals;
using vexa::test::ScopedEnv;
using vexa::test::app::AccessibleControls;
using vexa::test::app::DesktopSession;
using vexa::test::app::waitFor;

namespace {

using Control = AccessibleControls::Control;

const QString app = u"VexaDisk"_s;

QRect rectOf(const vexa::test::app::WindowGeometry& g)
{
    return {g.x, g.y, g.width, g.height};
}

QString describe(const Control& c)
{
    return u"%1 (%2) %3,%4 %5×%6"_s.arg(c.name, c.role)
        .arg(c.extents.x())
        .arg(c.extents.y())
        .arg(c.extents.width())
        .arg(c.extents.height());
}

} // namespace

// Each screen of the studio, its settings sheet and the tray popover, a row each: the screen
// opened as a user opens it (a click at the place the bus gives for its button), then each of
// its controls shown on the bus with its name and role, where it is drawn (inside the window,
// as high as a line of text is) and, for a check box, checked as the screen shows it; a click
// at its place turns it over and the bus follows. A choice among several (the flasher's target
// drive, the vault's encryption and container, the speed test's target) is selected as the
// screen shows it, and a click selects another. The settings' language list tells as showing only
// the rows drawn within it. The popover is a window of the app on the bus while it is open, with
// its buttons inside it.
TEST(VexaDiskAppEndToEnd, EveryScreenTellsAssistiveToolsEachControlsRoleStateAndPlace)
{
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    // A drive the flasher may write to: a loop disk of the test's own, taken for removable
    // media (where the test may attach one: root, a build with test hooks).
    const QString imageFile = session.home() + u"/Kasa yedek.img"_s;
    vexa::test::AttachedFile image(imageFile, 16);
    const bool withTarget = !image.device().isEmpty() && vexa::test::testHooksBuilt();
    if (!withTarget && vexa::test::privilegedRequired())
        FAIL() << "no loop device for the flasher's target";
    vexa::test::RemovableLoopSetting removable(withTarget ? QStringList{imageFile} : QStringList{});
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    ASSERT_TRUE(session.startApp());
    QString studio, icon;
    ASSERT_TRUE(waitFor([&] { return !(studio = session.studioWindow()).isEmpty(); }, 60000))
        << session.appOutput().toStdString();
    ASSERT_TRUE(waitFor([&] { return !(icon = session.trayIcon()).isEmpty(); }));
    session.xdotool({u"windowactivate"_s, u"--sync"_s, studio});
    AccessibleControls screen(session.busAddress());
    VEXA_REQUIRE(screen.error().isEmpty(), screen.error().toStdString());
    ASSERT_TRUE(waitFor([&] { return !screen.names(app).isEmpty(); }, 30000))
        << "the app's interface is not on the accessibility bus";

    // The window's inside as the X server shows it (without the window manager's frame).
    const QRect window = rectOf(session.geometry(studio));
    // A button that does nothing now is told so: Eject All with no external drive to eject
    // (where the machine shows none), beside the settings button, which is enabled.
    const auto ejectAll = screen.find(
        app, [](const QString& name) { return name.startsWith(u"Eject All External ("_s); });
    ASSERT_FALSE(ejectAll.isEmpty()) << screen.names(app).join(u" | "_s).toStdString();
    if (ejectAll.front().name.endsWith(u"(0)"_s))
        EXPECT_FALSE(ejectAll.front().enabled) << describe(ejectAll.front()).toStdString();
    const auto settings = screen.named(app, u"Settings (Ctrl+,)"_s);
    ASSERT_FALSE(settings.isEmpty());
    EXPECT_TRUE(settings.front().enabled);
    // The shown control named `name` on `within` (of the role `role`, when one is given: a
    // field is named as its caption is), once there is one.
    const auto shown = [&](const QString& name, const QRect& within, const QString& role = {}) {
        std::optional<Control> found;
        waitFor([&] {
            for (const Control& c : screen.named(app, name))
                if (c.showing && within.intersects(c.extents) &&
                    (role.isEmpty() || c.role == role)) {
                    found = c;
                    return true;
                }
            return false;
        });
        return found;
    };
    const auto clickOn = [&](const Control& c) { session.clickAt(c.extents.center()); };

    struct Expected {
        QString name;
        const char* role;
        // 1 selected, 0 not (a click selects it), -1 no choice among several. (The first drive
        // that may be flashed is the flasher's target until another is chosen.)
        int selected = -1;
    };
    const QString target = withTarget ? u"Kasa yedek.img "_s + image.device() : QString();
    const struct {
        const char* screen;
        const char* opens; // the button that opens it; none for the drives
        std::vector<Expected> controls;
    } rows[] = {
        {"drives",
         nullptr,
         {{"Drives & Volumes", "push button"},
          {"Internal", "check box"},
          {"Disk Images", "check box"}}},
        {"lock resolver",
         "Lock Resolver",
         {{"Browse…", "push button"},
          {"Scan Locks", "push button"},
          {"Volume or folder path", "text"}}},
        {"flasher", "ISO / USB Flasher",
         withTarget
             ? std::vector<Expected>{{u"Dry-Run Simulation (verify command without writing)"_s,
                                      "check box"},
                                     {target, "list item", 1}}
             : std::vector<Expected>{{u"Dry-Run Simulation (verify command without writing)"_s,
                                      "check box"}}},
        // (The speed test's target chips, named as this machine's volumes are, follow below.)
        {"speed test", "Speed & NVMe SMART", {{"Start Speed Test", "push button"}}},
        {"vaults",
         "Encrypted Vaults",
         {{"Case-Sensitive ext4", "check box"},
          {"Vault Name", "text"},
          {"Passphrase (min 6 chars)", "text"},
          {"Confirm Passphrase", "text"},
          // (Qt 6.4 tells a button as a button, whatever role the screen gives it.)
          {"AES-256", "push button", 1},
          {"AES-128", "push button", 0},
          {"LUKS2 Sparse File (Dynamic)", "push button", 1},
          {"Fixed LUKS2 File", "push button", 0}}},
        {"settings sheet",
         "Settings (Ctrl+,)",
         {{"Done", "push button"},
          {"Start in System Tray only", "check box"},
          {"Launch VexaDisk at Linux Login", "check box"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.screen);
        if (row.opens) {
            const auto button = shown(QString::fromUtf8(row.opens), window);
            ASSERT_TRUE(button) << screen.names(app).join(u" | "_s).toStdString();
            clickOn(*button);
        }
        // The speed test's target chips: one a choice among several, the chosen target (the
        // home folder's chip at first) selected; a click on another selects it and not the first.
        if (QByteArray(row.screen) == "speed test") {
            QList<Control> chips;
            const auto shownChips = [&] {
                QList<Control> found;
                for (const Control& c : screen.find(app, [](const QString&) { return true; }))
                    if (c.selectable && c.showing && c.role == u"push button"_s &&
                        window.contains(c.extents))
                        found << c;
                return found;
            };
            ASSERT_TRUE(waitFor([&] { return !(chips = shownChips()).isEmpty(); }))
                << "no target chip is told as a choice";
            const auto selected = [](const QList<Control>& all) {
                QStringList names;
                for (const Control& c : all)
                    if (c.selected)
                        names << c.name;
                return names;
            };
            EXPECT_EQ(selected(chips).size(), 1) << selected(chips).join(u", "_s).toStdString();
            const auto other = std::find_if(chips.cbegin(), chips.cend(),
                                            [](const Control& c) { return !c.selected; });
            if (other != chips.cend()) { // (a machine with a writable volume besides the home's)
                const QString name = other->name;
                clickOn(*other);
                EXPECT_TRUE(waitFor([&] { return selected(shownChips()) == QStringList{name}; }))
                    << selected(shownChips()).join(u", "_s).toStdString();
            }
        }
        // What a modal sheet covers is hidden while it is open.
        if (QByteArray(row.screen) == "settings sheet") {
            EXPECT_TRUE(shown(u"Done"_s, window));
            for (const Control& c : screen.named(app, u"Lock Resolver"_s))
                EXPECT_FALSE(c.showing) << describe(c).toStdString() << " behind the sheet";
        }
        for (const Expected& expected : row.controls) {
            const QString& name = expected.name;
            SCOPED_TRACE(name.toStdString());
            const auto control = shown(name, window, QString::fromUtf8(expected.role));
            ASSERT_TRUE(control) << "no " << expected.role << " named so among "
                                 << screen.names(app).join(u" | "_s).toStdString()
                                 << "; so named: " << [&] {
                                        QStringList all;
                                        for (const Control& c : screen.named(app, name))
                                            all << describe(c);
                                        return all.join(u", "_s).toStdString();
                                    }();
            EXPECT_TRUE(window.contains(control->extents)) << describe(*control).toStdString();
            EXPECT_GE(control->extents.height(), 10) << describe(*control).toStdString();
            EXPECT_LE(control->extents.height(), 60) << describe(*control).toStdString();
            if (name.contains(u"Passphrase"_s)) {
                // Typed into where the bus says it is, a passphrase is told as the bullets the
                // field shows, never as typed.
                const QString typed = u"zq7XwK"_s;
                clickOn(*control);
                session.xdotool({u"type"_s, u"--delay"_s, u"50"_s, typed});
                QStringList told;
                EXPECT_TRUE(waitFor([&] {
                    told = screen.fieldTexts(app);
                    return std::any_of(told.begin(), told.end(), [&](const QString& text) {
                        return text.size() == typed.size() &&
                               text.count(text.front()) == text.size();
                    });
                })) << told.join(u" | "_s).toStdString();
                for (const QString& text : told)
                    EXPECT_FALSE(text.contains(typed)) << text.toStdString();
            }
            if (expected.selected >= 0) {
                EXPECT_EQ(control->selected, expected.selected == 1)
                    << describe(*control).toStdString();
                // A click where the bus says it is chooses it, and the bus follows.
                if (!control->selected) {
                    clickOn(*control);
                    EXPECT_TRUE(waitFor([&] {
                        const auto now = shown(name, window, control->role);
                        return now && now->selected;
                    })) << describe(*control).toStdString()
                        << " is not selected after a click";
                }
            }
            if (control->role != u"check box"_s)
                continue;
            // A click where the bus says the box is turns it over, and back. The box may move
            // between the reading of the bus and the click (the screen laid out anew as the app
            // settles, on a loaded machine): the click then lands beside it. Only where the bus
            // says the box has moved since is it clicked once more, where it is now; a box still
            // where it was clicked and not turned fails, with both of its readings.
            const auto onBus = [&]() -> std::optional<Control> {
                for (const Control& c : screen.named(app, name))
                    if (c.showing && window.intersects(c.extents) && c.role == control->role)
                        return c;
                return std::nullopt;
            };
            const auto told = [&](const std::optional<Control>& c) {
                if (!c)
                    return std::string("not shown");
                const QRect& r = c->extents;
                return describe(*c).toStdString() + (c->checked ? " checked" : " unchecked") +
                       " at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                       std::to_string(r.width()) + "x" + std::to_string(r.height());
            };
            Control box = *control;
            const bool before = box.checked;
            for (const bool after : {!before, before}) {
                const Control clicked = box;
                clickOn(clicked);
                std::optional<Control> now;
                const auto turnedOrMoved = [&] {
                    now = onBus();
                    return now && (now->checked == after || now->extents != clicked.extents);
                };
                waitFor(turnedOrMoved);
                const bool moved = now && now->checked != after && now->extents != clicked.extents;
                if (moved) {
                    const Control there = *now;
                    clickOn(there);
                    waitFor([&] {
                        now = onBus();
                        return now && now->checked == after;
                    });
                }
                EXPECT_TRUE(now && now->checked == after)
                    << "not " << (after ? "checked" : "unchecked") << " after a click on "
                    << told(clicked) << (moved ? " and one where it had moved" : "")
                    << "; on the bus now: " << told(now);
                if (now)
                    box = *now;
            }
        }
    }
    // The language list, opened where the bus says its button is: it is longer than it is high,
    // and the rows scrolled out of it are not told as shown; every row told as shown is drawn
    // inside the list (a click there lands on the list), the chosen language's among them, also
    // once the list is scrolled to its end.
    QSet<QString> menuBar; // the window's menus, there before the list opens
    for (const Control& c : screen.find(app, [](const QString&) { return true; }))
        if (c.role == u"menu item"_s)
            menuBar.insert(c.name);
    const auto languages = [&] {
        QList<Control> shownRows;
        for (const Control& c : screen.find(app, [](const QString&) { return true; }))
            if (c.role == u"menu item"_s && c.showing && !menuBar.contains(c.name))
                shownRows << c;
        return shownRows;
    };
    const auto languageButton = shown(u"Language"_s, window, u"push button"_s);
    ASSERT_TRUE(languageButton);
    clickOn(*languageButton);
    QList<Control> rowsShown;
    std::optional<Control> chosen;
    ASSERT_TRUE(waitFor([&] {
        rowsShown = languages();
        for (const Control& c : rowsShown)
            if (c.checked)
                chosen = c;
        return chosen.has_value();
    })) << "no language list with its choice";
    // The list: the smallest pane showing the chosen row.
    std::optional<Control> list;
    for (const Control& c : screen.find(app, [](const QString&) { return true; }))
        if (c.role == u"panel"_s && c.showing && c.extents.contains(chosen->extents) &&
            (!list || c.extents.width() * c.extents.height() <
                          list->extents.width() * list->extents.height()))
            list = c;
    ASSERT_TRUE(list) << describe(*chosen).toStdString();
    // The follow-the-system row, then one a language.
    const qsizetype rowsInList = VexaLanguageInfo::allCases().size() + 1;
    const auto allInsideTheList = [&](const QList<Control>& rows) {
        EXPECT_GT(rows.size(), 1);
        EXPECT_LT(rows.size(), rowsInList) << "every row of a list longer than it is told as shown";
        for (const Control& c : rows)
            EXPECT_TRUE(list->extents.contains(c.extents))
                << describe(c).toStdString() << " is told as shown outside the list "
                << describe(*list).toStdString();
    };
    allInsideTheList(rowsShown);
    const QList<Control> atTheTop = rowsShown;
    session.keys({u"End"_s});
    ASSERT_TRUE(waitFor([&] {
        rowsShown = languages();
        return !rowsShown.isEmpty() && rowsShown.last().name != atTheTop.last().name;
    })) << "the list does not scroll";
    allInsideTheList(rowsShown);
    session.keys({u"Escape"_s});
    EXPECT_TRUE(waitFor([&] { return languages().isEmpty(); }, 10000)) << "the list is still open";

    // Done, clicked where the bus says it is, closes the sheet.
    const auto done = shown(u"Done"_s, window);
    ASSERT_TRUE(done);
    clickOn(*done);
    EXPECT_TRUE(waitFor([&] { return !shown(u"Done"_s, window); }, 10000))
        << "the sheet is still open";

    // The popover, opened from the tray: a window of the app on the bus, with its buttons
    // inside it.
    session.click(icon, 1);
    QString popover;
    ASSERT_TRUE(waitFor([&] { return !(popover = session.popover()).isEmpty(); }));
    const auto closePopover = qScopeGuard([&] { session.keys({u"Escape"_s}); });
    const QRect popoverRect = rectOf(session.geometry(popover));
    std::optional<Control> popoverWindow;
    EXPECT_TRUE(waitFor([&] {
        for (const Control& c : screen.named(app, app))
            if (c.role == u"frame"_s && c.showing)
                popoverWindow = c;
        return popoverWindow.has_value();
    })) << "the popover is not a frame on the bus: "
        << [&] {
               QStringList all;
               for (const Control& c : screen.named(app, app))
                   all << describe(c) + (c.showing ? u" shown"_s : u""_s);
               return all.join(u", "_s).toStdString();
           }();
    if (popoverWindow)
        EXPECT_EQ(popoverWindow->extents, popoverRect);
    for (const char* name : {"Lock Resolver", "ISO Flasher", "Studio"}) {
        SCOPED_TRACE(name);
        const auto button = shown(QString::fromUtf8(name), popoverRect);
        ASSERT_TRUE(button) << screen.names(app).join(u" | "_s).toStdString();
        EXPECT_EQ(button->role.toStdString(), "push button");
        EXPECT_TRUE(popoverRect.contains(button->extents)) << describe(*button).toStdString();
        EXPECT_LE(button->extents.height(), 60) << describe(*button).toStdString();
    }
    EXPECT_FALSE(screen.names(app).contains(u"Offscreen"_s)) << "a window that is never shown";
    EXPECT_EQ(session.app().state(), QProcess::Running) << session.appOutput().toStdString();
}
