/*
 * Checks the pure functions behind the menu bar item: from drive and NTFS counts, a drive list and
 * a language they give the icon, the tooltip and the menu entries, which are compared as whole
 * values. Only the last test renders, turning icons into images and counting pixels by colour
 * class, so it tolerates small changes in shape. No widget or application object is created here,
 * and the language is passed in on each call that produces text.
 */
#include "Controllers/MenuBarStatusPresenter.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace MenuBarStatusPresenter;
using Kind = MenuEntry::Kind;

namespace {

PhysicalDiskInfo disk(const QString& id, const QString& mediaName, const QString& model = {})
{
    PhysicalDiskInfo d;
    d.id = id;
    d.mediaName = mediaName;
    d.deviceModel = model;
    return d;
}

// Sets only the four leading fields; the others keep their defaults, so a test that expects a
// shortcut or a disabled entry assigns that afterwards.
MenuEntry entry(Kind kind, const QString& title = {}, const QString& id = {},
                const QString& name = {})
{
    return {kind, title, id, name};
}

} // namespace

TEST(MenuBarStatusPresenter, IconFollowsDrivesAndReadOnlyNTFSVolumes)
{
    // Near-opaque white: 0.96 gives an alpha of about 245, which still passes the `alpha() > 200`
    // test used on the rendered icons below.
    const QColor light = QColor::fromRgbF(1, 1, 1, 0.96f);
    struct Case {
        qsizetype drives, ntfs;
        Icon expected;
    } cases[] = {
        {0, 0, {u"externaldrive"_s, true, light}},
        {1, 0, {u"externaldrive.fill.badge.checkmark"_s, true, light}},
        {3, 0, {u"externaldrive.fill.badge.checkmark"_s, true, light}},
        // A read-only NTFS volume warns whatever the drive count.
        {0, 1, {u"externaldrive.fill.badge.exclamationmark"_s, false, warningColor()}},
        {2, 4, {u"externaldrive.fill.badge.exclamationmark"_s, false, warningColor()}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(icon(c.drives, c.ntfs), c.expected) << c.drives << " drives, " << c.ntfs;
    EXPECT_EQ(warningColor(), QColor::fromRgbF(1.0f, 0.7f, 0.3f));
}

TEST(MenuBarStatusPresenter, TooltipCountsExternalDrivesInTheLanguage)
{
    struct Case {
        qsizetype drives;
        VexaLanguage language;
        QString expected;
    };
    // 11 shows that English takes the singular for exactly 1, not for every number ending in 1.
    // Turkish keeps the noun unchanged after a number, so 1 and 2 differ only in the digit.
    const Case cases[] = {
        {0, VexaLanguage::en, u"VexaDisk · 0 external drives"_s},
        {1, VexaLanguage::en, u"VexaDisk · 1 external drive"_s},
        {2, VexaLanguage::en, u"VexaDisk · 2 external drives"_s},
        {11, VexaLanguage::en, u"VexaDisk · 11 external drives"_s},
        {1, VexaLanguage::tr, u"VexaDisk · 1 harici disk"_s},
        {2, VexaLanguage::tr, u"VexaDisk · 2 harici disk"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolTip(c.drives, c.language), c.expected);
    EXPECT_EQ(toolTip(1234, VexaLanguage::tr), u"VexaDisk · 1234 harici disk"_s)
        << "no digit grouping";
    // After a list that failed the count is the last list's, and the line says so.
    EXPECT_EQ(toolTip(5, VexaLanguage::en, u"The drive list did not answer in time."_s),
              u"VexaDisk · 5 external drives\nThe drive list did not answer in time."_s);
}

TEST(MenuBarStatusPresenter, MenuListsEachDriveThenTheAppItems)
{
    const QList<MenuEntry> none = menuEntries({}, VexaLanguage::en);
    MenuEntry noDrives = entry(Kind::noDrives, u"No External Drives Connected"_s);
    noDrives.isEnabled = false;
    MenuEntry quit = entry(Kind::quit, u"Quit VexaDisk"_s);
    quit.shortcut = u"Ctrl+Q"_s;
    // The parentheses around the list keep the macro from splitting it at its commas.
    EXPECT_EQ(none, (QList<MenuEntry>{noDrives, entry(Kind::separator),
                                      entry(Kind::openStudio, u"Open VexaDisk Studio"_s), quit}))
        << "no Eject All without drives";

    // One drive for each step of the name's fallback: the media name with its outer spaces
    // trimmed, then the model ("SD"), then the id when both are empty, which is why disk5 appears
    // twice in its title.
    const QList<PhysicalDiskInfo> drives{disk(u"disk4"_s, u"  Backup Drive "_s),
                                         disk(u"disk5"_s, u""_s), disk(u"disk6"_s, u""_s, u"SD"_s)};
    EXPECT_EQ(
        menuEntries(drives, VexaLanguage::en),
        (QList<MenuEntry>{
            entry(Kind::ejectOne, u"Eject Backup Drive (disk4)"_s, u"disk4"_s, u"Backup Drive"_s),
            entry(Kind::ejectOne, u"Eject disk5 (disk5)"_s, u"disk5"_s, u"disk5"_s),
            entry(Kind::ejectOne, u"Eject SD (disk6)"_s, u"disk6"_s, u"SD"_s),
            entry(Kind::separator),
            entry(Kind::ejectAll, u"Eject All External Drives"_s),
            entry(Kind::separator),
            entry(Kind::openStudio, u"Open VexaDisk Studio"_s),
            quit,
        }));

    // A single drive still brings the Eject All entry. The empty titles are the two separators.
    const QList<MenuEntry> turkish = menuEntries(drives.mid(0, 1), VexaLanguage::tr);
    QStringList titles;
    for (const MenuEntry& e : turkish)
        titles << e.title;
    EXPECT_EQ(titles,
              (QStringList{u"Çıkar Backup Drive (disk4)"_s, u""_s, u"Tüm Harici Diskleri Çıkar"_s,
                           u""_s, u"VexaDisk Stüdyoyu Aç"_s, u"VexaDisk'ten Çık"_s}));
    EXPECT_EQ(menuEntries({}, VexaLanguage::tr).first().title, u"Bağlı Harici Disk Yok"_s);

    // A drive whose node is known is named by it; the action still carries the id.
    PhysicalDiskInfo stick = disk(u"disk103"_s, u"Stick"_s);
    // The node replaces the id only in the title's parentheses; the entry's id stays "disk103", so
    // whatever handles the action must not read it back from the title.
    stick.deviceNode = u"/dev/sdb"_s;
    EXPECT_EQ(menuEntries({stick}, VexaLanguage::en).first(),
              entry(Kind::ejectOne, u"Eject Stick (/dev/sdb)"_s, u"disk103"_s, u"Stick"_s));
}

TEST(MenuBarStatusPresenter, TemplateIconsHaveADarkRimTheWarningIconNone)
{
    // Counts the pixels that satisfy a predicate, so the checks need no reference image.
    const auto count = [](const QImage& image, auto&& test) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += test(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    // The alpha bounds leave out the transparent background and the faintest edge pixels; without
    // one, transparent black would count as dark.
    const auto light = [](const QColor& c) { return c.alpha() > 200 && c.lightness() > 200; };
    const auto dark = [](const QColor& c) { return c.alpha() > 100 && c.lightness() < 60; };
    // These two calls cover both light symbols, the one without drives and the one with them.
    for (const Icon& shown : {icon(0, 0), icon(2, 0)}) {
        const QImage image = iconImage(shown, 22);
        EXPECT_EQ(image.size(), QSize(22, 22));
        EXPECT_GT(count(image, light), 20) << shown.symbolName.toStdString();
        EXPECT_GT(count(image, dark), 10) << shown.symbolName.toStdString();
    }
    const QImage warning = iconImage(icon(0, 1), 22);
    EXPECT_EQ(count(warning, dark), 0);
    // The warning colour is about (255, 179, 77): its red and blue pass these bounds, while white
    // fails on blue.
    EXPECT_GT(
        count(warning,
              [](const QColor& c) { return c.alpha() > 200 && c.red() > 200 && c.blue() < 140; }),
        20);
}
