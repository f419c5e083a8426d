#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaNotificationCenter.h"
#include "Utilities/VexaUserDefaults.h"
#include "VexaTestEnv.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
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

// Collects the languages announced while it lives.
class Announcements {
public:
    Announcements()
    {
        connection_ = VexaNotificationCenter::shared().observe(
            VexaLanguageInfo::languageDidChangeNotification, &context_,
            [this](const QVariant& object, const QVariantMap&) {
                seen_.append(object.value<VexaLanguage>());
            });
    }
    ~Announcements() { QObject::disconnect(connection_); }
    const QList<VexaLanguage>& seen() const { return seen_; }

private:
    QObject context_;
    QMetaObject::Connection connection_;
    QList<VexaLanguage> seen_;
};

// The language choice stored in the defaults, or empty.
inline QString stored()
{
    return VexaUserDefaults::standard().string(VexaLanguageInfo::defaultsKey).value_or(QString());
}
