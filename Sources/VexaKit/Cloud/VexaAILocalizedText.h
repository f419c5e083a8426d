#pragma once

#include "Localization/VexaLanguage.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// A text of the model catalog in Turkish and English. JSON: exactly {"tr": text, "en": text},
// both keys required; any other shape (a plain string, one key missing, null) does not read.
struct VexaAILocalizedText {
    QString tr;
    QString en;

    VexaAILocalizedText() = default;
    VexaAILocalizedText(const QString& tr, const QString& en) : tr(tr), en(en) {}

    // Turkish gets the Turkish text and every other language the English one; an empty text
    // gives way to the other language's.
    QString resolved(VexaLanguage language) const;

    QJsonObject toJson() const;
    static std::optional<VexaAILocalizedText> fromJson(const QJsonValue& value);

    friend bool operator==(const VexaAILocalizedText&, const VexaAILocalizedText&) = default;
};

// A list of short texts of the model catalog in Turkish and English. JSON: exactly
// {"tr": [texts], "en": [texts]}, both keys required.
struct VexaAILocalizedList {
    QStringList tr;
    QStringList en;

    VexaAILocalizedList() = default;
    VexaAILocalizedList(const QStringList& tr, const QStringList& en) : tr(tr), en(en) {}

    // The same rule as VexaAILocalizedText, with an empty list giving way.
    QStringList resolved(VexaLanguage language) const;

    QJsonObject toJson() const;
    static std::optional<VexaAILocalizedList> fromJson(const QJsonValue& value);

    friend bool operator==(const VexaAILocalizedList&, const VexaAILocalizedList&) = default;
};

size_t qHash(const VexaAILocalizedText& value, size_t seed = 0);
size_t qHash(const VexaAILocalizedList& value, size_t seed = 0);
