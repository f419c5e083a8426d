#pragma once

#include "Localization/VexaLanguage.h"

#include <QString>
#include <optional>

// The text to show for an English/Turkish pair in a language (the current one when none is
// given): custom overrides first, then English or Turkish straight from the pair, the other
// languages from their language packs (looked up by `key`, else by the English text), English
// as the last resort. Never fails; callable from any thread.
QString vexaText(const QString& en, const QString& tr, const QString& key = {},
                 std::optional<VexaLanguage> language = std::nullopt);
