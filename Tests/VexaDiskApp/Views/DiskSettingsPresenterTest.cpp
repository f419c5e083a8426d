/*
 * Compares the note for the taskbar-icon setting with a table of platform names and languages:
 * Wayland platforms get a warning, xcb and offscreen get empty text.
 */
#include "Views/Presenters/DiskSettingsPresenter.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(DiskSettingsPresenter, HideTaskbarIconSaysWhereItCannotWork)
{
    // The wayland-egl row keeps the check from narrowing to the exact name wayland; {} stands for
    // no note.
    const struct {
        QString platform;
        VexaLanguage language;
        QString expected;
    } cases[] = {
        {u"xcb"_s, VexaLanguage::en, {}},
        {u"xcb"_s, VexaLanguage::tr, {}},
        {u"offscreen"_s, VexaLanguage::en, {}},
        {u"wayland"_s, VexaLanguage::en,
         u"Wayland does not let an app hide its taskbar icon: this setting works in an X11 "
         u"session only."_s},
        {u"wayland-egl"_s, VexaLanguage::tr,
         u"Wayland, uygulamaların görev çubuğu ikonunu gizlemesine izin vermiyor: bu ayar "
         u"yalnızca X11 oturumunda çalışır."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskSettingsPresenter::hideTaskbarIconNote(c.platform, c.language), c.expected)
            << c.platform.toStdString();
}
