#pragma once

#include "Localization/VexaLanguage.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The English/Turkish text of the AI and credits views in `language`: custom overrides first,
// then the pair itself for English and Turkish, the language packs (with their parent
// language) for the others, English last.
QString vexaUIText(const QString& en, const QString& tr, VexaLanguage language);

// Base of the state objects of the public credits and AI views. `languageRevision` grows by
// one after every change of the interface language, so that a view reading it is drawn again;
// `language` is the host's override (a language code, empty to follow the current language).
//
// A view's text lookup in QML reads the revision first, then asks text():
//   function t(en, tr) { void state.languageRevision; return state.text(en, tr) }
class VexaLanguageAwareUIState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LanguageAwareUIState)
    Q_PROPERTY(qint64 languageRevision READ languageRevision NOTIFY languageRevisionChanged)
    Q_PROPERTY(QString language READ languageOverrideCode WRITE setLanguageOverrideCode NOTIFY
                   languageOverrideChanged)
    // The code of the language in force (override, else the current language).
    Q_PROPERTY(QString resolvedLanguage READ resolvedLanguageCode NOTIFY languageRevisionChanged)

public:
    explicit VexaLanguageAwareUIState(QObject* parent = nullptr);

    qint64 languageRevision() const { return languageRevision_; }
    std::optional<VexaLanguage> languageOverride() const { return languageOverride_; }
    void setLanguageOverride(std::optional<VexaLanguage> language);
    QString languageOverrideCode() const;
    // An unknown or empty code clears the override.
    void setLanguageOverrideCode(const QString& code);

    // The override, else the current language, read afresh.
    VexaLanguage resolvedLanguage() const;
    QString resolvedLanguageCode() const;
    Q_INVOKABLE QString text(const QString& en, const QString& tr) const;

Q_SIGNALS:
    void languageRevisionChanged();
    void languageOverrideChanged();

private:
    qint64 languageRevision_ = 0;
    std::optional<VexaLanguage> languageOverride_;
};
