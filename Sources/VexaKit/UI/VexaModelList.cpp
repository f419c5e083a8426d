/*
 * Turns model rows into the strings and variant maps that a view draws, keeping no state between
 * calls. rowView is the outer step: it collects a row's badges and detailChips and passes both
 * through chipList, while costLabel supplies the first detail chip. Tints leave as names, so no
 * colour is fixed here. Texts are resolved for the language passed in, so a caller has to build
 * them again after the language changes.
 */
#include "UI/VexaModelList.h"

#include "UI/VexaCreditsUIFormatter.h"
#include "UI/VexaLanguageAwareUIState.h"

#include <QVariantList>
#include <cmath>
#include <limits>

namespace VexaModelList {

namespace {

QString t(const char* en, const char* tr, VexaLanguage language)
{
    // The literals hold Turkish letters as UTF-8 bytes; reading them as Latin-1 would garble them.
    return vexaUIText(QString::fromUtf8(en), QString::fromUtf8(tr), language);
}

QString tintName(VexaAIRamFit fit)
{
    // There is no default label: cloud, like a value not named here, leaves the switch and gets
    // the neutral tint.
    switch (fit) {
    case VexaAIRamFit::comfortable:
        return QStringLiteral("success");
    case VexaAIRamFit::tight:
        return QStringLiteral("warning");
    case VexaAIRamFit::exceeds:
        return QStringLiteral("danger");
    case VexaAIRamFit::cloud:
        break;
    }
    return QStringLiteral("textSecondary");
}

// The whole number of gigabytes a memory figure rounds to (halves away from zero); none when
// it is no positive finite number a 64-bit integer can hold.
std::optional<qint64> wholeGigabytes(std::optional<double> gb)
{
    // NaN, infinities, zero and negatives must go before the cast below, since converting a double
    // that does not fit the integer type is undefined behaviour.
    if (!gb || !std::isfinite(*gb) || *gb <= 0)
        return std::nullopt;
    const double rounded = std::round(*gb);
    // The bound lies just under 2^63 (about 9.223e18), so whatever passes fits a qint64. For
    // example, 2.5 rounds to 3 and 7.4 to 7.
    if (rounded >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

QVariantList chipList(const QList<Chip>& chips)
{
    QVariantList list;
    for (const Chip& chip : chips)
        list.append(QVariantMap{{QStringLiteral("text"), chip.text},
                                {QStringLiteral("tint"), chip.tint}});
    return list;
}

} // namespace

QString sectionTitle(qsizetype rowCount, VexaLanguage language)
{
    const QString n = QString::number(rowCount);
    return vexaUIText(QStringLiteral("Browse & search all models (") + n + QStringLiteral(" models)"),
                      QStringLiteral("Tüm modelleri gör ve ara (") + n + QStringLiteral(" model)"),
                      language);
}

QList<VexaUnifiedModelRowItem> filtered(const QList<VexaUnifiedModelRowItem>& rows,
                                        VexaAIModelFilterCategory category, const QString& query)
{
    QList<VexaUnifiedModelRowItem> kept;
    for (const VexaUnifiedModelRowItem& row : rows)
        if (row.matches(category, query))
            kept.append(row);
    return kept;
}

QString costLabel(const VexaUnifiedModelRowItem& row, VexaLanguage language)
{
    // The order of the tests matters: a local row or the auto router gets its own label even when
    // it carries prices.
    if (row.isLocal)
        return t("Free · Local", "Ücretsiz · Yerel", language);
    if (row.isManagedAutoRouter)
        return t("Smart · Economical", "Akıllı · Ekonomik", language);
    if (!row.pricing)
        return t("Credits / API", "Kredi / Anahtar", language);
    // A row with only an output price of 2 has input 0 here: it is not "Free" and falls into "Very
    // Economical".
    const double input = row.pricing->inputPer1M.value_or(0);
    const double output = row.pricing->outputPer1M.value_or(0);
    if (input == 0 && output == 0)
        return t("Free", "Ücretsiz", language);
    // The upper bounds are inclusive: 0.35 is still "Very Economical", 0.36 is "Economical", 4 is
    // "Standard" and 4.01 is "Premium". The output price no longer counts, so input 1 with output
    // 20 stays "Economical".
    if (input <= 0.35)
        return t("Very Economical", "Çok Ekonomik", language);
    if (input <= 1.25)
        return t("Economical", "Ekonomik", language);
    if (input <= 4)
        return t("Standard", "Standart", language);
    return t("Premium", "Üst Düzey", language);
}

QList<Chip> badges(const VexaUnifiedModelRowItem& row, VexaLanguage language)
{
    QList<Chip> list;
    if (row.isManagedAutoRouter)
        list.append({t("Recommended", "Önerilen", language), QStringLiteral("accent")});
    if (row.isInstalledLocally)
        list.append({t("Ready on this computer", "Bilgisayarda Hazır", language),
                     QStringLiteral("success")});
    return list;
}

QList<Chip> detailChips(const VexaUnifiedModelRowItem& row, VexaLanguage language)
{
    QList<Chip> list;
    list.append({costLabel(row, language),
                 row.isLocal ? QStringLiteral("success") : QStringLiteral("textSecondary")});

    // The size is only a fallback for a row without a usable memory figure. The test for at least
    // one byte keeps a zero or negative size from making a chip.
    if (const std::optional<qint64> ram = wholeGigabytes(row.minRamGb))
        list.append({QString::number(*ram) + QStringLiteral("+ GB RAM"), tintName(row.ramFit)});
    else if (row.localSizeBytes && *row.localSizeBytes >= 1)
        list.append({VexaCreditsUIFormatter::formatBytes(*row.localSizeBytes),
                     QStringLiteral("success")});

    // Both abilities share one chip, so a row has at most three: price, memory or size, and
    // ability.
    if (row.supportsVision && row.supportsReasoning)
        list.append({t("Vision & Deep Thinking", "Görsel & Derin Düşünme", language),
                     QStringLiteral("accent")});
    else if (row.supportsVision)
        list.append({t("Vision", "Görsel", language), QStringLiteral("textSecondary")});
    else if (row.supportsReasoning)
        list.append({t("Deep Thinking", "Derin Düşünme", language), QStringLiteral("accent")});
    return list;
}

QVariantMap rowView(const VexaUnifiedModelRowItem& row, bool selected, VexaLanguage language)
{
    return {
        {QStringLiteral("rowId"), row.id},
        {QStringLiteral("displayName"), row.displayName},
        {QStringLiteral("vendor"), row.vendor},
        {QStringLiteral("summary"), row.summaryText},
        {QStringLiteral("selected"), selected},
        {QStringLiteral("badges"), chipList(badges(row, language))},
        {QStringLiteral("chips"), chipList(detailChips(row, language))},
    };
}

} // namespace VexaModelList
