/*
 * Builds the settings sheet's texts as a map keyed by name, and the note about the taskbar icon
 * setting. Both functions work from their arguments and keep no state here, so a change of
 * language means calling them again. The wording is held as English and Turkish pairs that go
 * through the local text() helper to vexaText, except the language pack note, which comes from
 * VexaLanguageControls.
 */
#include "Views/Presenters/DiskSettingsPresenter.h"

#include "Design/Language/VexaLanguageControls.h"
#include "Localization/VexaText.h"

namespace DiskSettingsPresenter {

namespace {

// The literals hold Turkish letters, so both are read as UTF-8.
QString text(const char* en, const char* tr, VexaLanguage language)
{
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

} // namespace

QVariantMap texts(VexaLanguage language)
{
    // The status item lives in the system tray here, and the app's "Dock icon" is its taskbar
    // entry.
    return {
        {QStringLiteral("title"), text("VexaDisk Settings", "VexaDisk Ayarları", language)},
        {QStringLiteral("done"), text("Done", "Tamam", language)},
        {QStringLiteral("autoEject"),
         text("Auto-Eject external drives before Linux Sleep (Sleep Guard)",
              "Linux uykuya geçmeden harici diskleri otomatik çıkar", language)},
        {QStringLiteral("warnNTFS"),
         text("Warn when Windows NTFS external volumes mount Read-Only",
              "Salt okunur Windows NTFS birimleri için uyarı göster", language)},
        {QStringLiteral("startInTray"),
         text("Start in System Tray only", "Yalnızca Sistem Tepsisinde başlat", language)},
        {QStringLiteral("hideTaskbarIcon"),
         text("Hide Taskbar Icon (System Tray utility mode)",
              "Görev çubuğu ikonunu gizle (Sistem Tepsisi modu)", language)},
        {QStringLiteral("launchAtLogin"),
         text("Launch VexaDisk at Linux Login", "Linux açılışında VexaDisk'i başlat", language)},
        {QStringLiteral("language"), text("Language", "Dil", language)},
        // Under the picker while the chosen language has no pack: why nothing changed.
        {QStringLiteral("languagePackNote"),
         VexaLanguageControls::missingPackNote(language, language)},
    };
}

// The match is on the start of the name and is case-sensitive, so both "wayland" and "wayland-egl"
// get the note. A name such as "xcb", which an XWayland run also has, gives an empty string.
QString hideTaskbarIconNote(const QString& platformName, VexaLanguage language)
{
    if (!platformName.startsWith(QLatin1String("wayland")))
        return {};
    return text("Wayland does not let an app hide its taskbar icon: this setting works in an X11 "
                "session only.",
                "Wayland, uygulamaların görev çubuğu ikonunu gizlemesine izin vermiyor: bu ayar "
                "yalnızca X11 oturumunda çalışır.",
                language);
}

} // namespace DiskSettingsPresenter
