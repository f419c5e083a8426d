#include "UI/VexaLanguageAwareUIState.h"

#include "Localization/VexaText.h"
#include "Utilities/VexaNotificationCenter.h"

QString vexaUIText(const QString& en, const QString& tr, VexaLanguage language)
{
    return vexaText(en, tr, QString(), language);
}

VexaLanguageAwareUIState::VexaLanguageAwareUIState(QObject* parent) : QObject(parent)
{
    // Queued: the counter moves on a later turn of this object's event loop, and not at all
    // once the object is gone (the connection ends with it).
    VexaNotificationCenter::shared().observe(
        vexaLanguageDidChange, this,
        [this](const QVariant&, const QVariantMap&) {
            ++languageRevision_;
            Q_EMIT languageRevisionChanged();
        },
        Qt::QueuedConnection);
}

void VexaLanguageAwareUIState::setLanguageOverride(std::optional<VexaLanguage> language)
{
    if (languageOverride_ == language)
        return;
    languageOverride_ = language;
    Q_EMIT languageOverrideChanged();
    // Views read the revision before each text: moving it draws them in the new language.
    ++languageRevision_;
    Q_EMIT languageRevisionChanged();
}

QString VexaLanguageAwareUIState::languageOverrideCode() const
{
    return languageOverride_ ? VexaLanguageInfo::rawValue(*languageOverride_) : QString();
}

void VexaLanguageAwareUIState::setLanguageOverrideCode(const QString& code)
{
    setLanguageOverride(VexaLanguageInfo::fromRawValue(code.trimmed()));
}

VexaLanguage VexaLanguageAwareUIState::resolvedLanguage() const
{
    return languageOverride_.value_or(VexaLanguageInfo::current());
}

QString VexaLanguageAwareUIState::resolvedLanguageCode() const
{
    return VexaLanguageInfo::rawValue(resolvedLanguage());
}

QString VexaLanguageAwareUIState::text(const QString& en, const QString& tr) const
{
    return vexaUIText(en, tr, resolvedLanguage());
}
