/*
 * Picks the Turkish or English side of a catalog text or list, and converts both kinds to and from
 * JSON. The two types run in parallel: one template holds the language choice for both, and each
 * reads its two keys through a strict reader that is asked for errors once, at the end.
 */
#include "Cloud/VexaAILocalizedText.h"

#include "Suite/VexaSuiteJson.h"

namespace {

// Returns a reference to one of its arguments, which must therefore outlive the result; the
// callers copy it at once. When both sides are empty the result is empty.
template <typename T> const T& pick(VexaLanguage language, const T& tr, const T& en)
{
    if (language == VexaLanguage::tr)
        return tr.isEmpty() ? en : tr;
    return en.isEmpty() ? tr : en;
}

} // namespace

QString VexaAILocalizedText::resolved(VexaLanguage language) const
{
    return pick(language, tr, en);
}

QJsonObject VexaAILocalizedText::toJson() const
{
    return QJsonObject{{QStringLiteral("tr"), tr}, {QStringLiteral("en"), en}};
}

std::optional<VexaAILocalizedText> VexaAILocalizedText::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    VexaSuiteJsonReader r(value.toObject());
    VexaAILocalizedText text(r.string(QStringLiteral("tr")), r.string(QStringLiteral("en")));
    if (!r.ok())
        return std::nullopt;
    return text;
}

QStringList VexaAILocalizedList::resolved(VexaLanguage language) const
{
    return pick(language, tr, en);
}

QJsonObject VexaAILocalizedList::toJson() const
{
    return QJsonObject{{QStringLiteral("tr"), QJsonArray::fromStringList(tr)},
                       {QStringLiteral("en"), QJsonArray::fromStringList(en)}};
}

std::optional<VexaAILocalizedList> VexaAILocalizedList::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    VexaSuiteJsonReader r(value.toObject());
    VexaAILocalizedList list(r.stringList(QStringLiteral("tr")),
                             r.stringList(QStringLiteral("en")));
    if (!r.ok())
        return std::nullopt;
    return list;
}

// Hashes the same two fields that equality compares, so equal values hash alike.
size_t qHash(const VexaAILocalizedText& value, size_t seed)
{
    return qHashMulti(seed, value.tr, value.en);
}

size_t qHash(const VexaAILocalizedList& value, size_t seed)
{
    return qHashMulti(seed, value.tr, value.en);
}
