/*
 * Forwards to the shared store, reading the current language on each call unless one is given.
 */
#include "VexaText.h"

#include "Localization/VexaLocalizationStore.h"

QString vexaText(const QString& en, const QString& tr, const QString& key,
                 std::optional<VexaLanguage> language)
{
    return VexaLocalizationStore::shared().resolve(
        key, en, tr, language ? *language : VexaLanguageInfo::current());
}
