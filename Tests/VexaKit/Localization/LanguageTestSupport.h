#pragma once

#include "VexaTestEnv.h"

#include <QByteArray>
#include <optional>

// Sets the system's language variables for one test and puts them back afterwards.
class SystemLanguages {
public:
    explicit SystemLanguages(const char* language, const char* lang = "C.UTF-8")
        : language_("LANGUAGE", language ? std::optional<QByteArray>(language) : std::nullopt),
          lang_("LANG", QByteArray(lang))
    {
    }

private:
    vexa::test::ScopedEnv all_{"LC_ALL", std::nullopt};
    vexa::test::ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
    vexa::test::ScopedEnv language_;
    vexa::test::ScopedEnv lang_;
};
