#pragma once

#include "Localization/VexaLanguage.h"
#include "UI/VexaUnifiedModelRows.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// What the AI settings card's list of all models shows: the section title, the rows kept by the
// filter chip and the search, and each row's texts, badges and chips. Pure functions.
namespace VexaModelList {

// A small tinted label. `tint` names a theme colour ("success", "textSecondary", "warning",
// "danger") or "accent" for the host's accent colour.
struct Chip {
    QString text;
    QString tint;
    friend bool operator==(const Chip&, const Chip&) = default;
};

// "Browse & search all models (N models)"; N counts every row, not only the shown ones.
QString sectionTitle(qsizetype rowCount, VexaLanguage language);

// The rows of `category` that hold the query, in their order.
QList<VexaUnifiedModelRowItem> filtered(const QList<VexaUnifiedModelRowItem>& rows,
                                        VexaAIModelFilterCategory category, const QString& query);

// The price band: local and auto-router rows first, then the input price per million tokens
// (none counts as 0; "Free" only when the output price is none or 0 as well); "Credits / API"
// for a row without prices.
QString costLabel(const VexaUnifiedModelRowItem& row, VexaLanguage language);

// Next to the name: "Recommended" for the auto router, "Ready on this computer" for an
// installed local copy.
QList<Chip> badges(const VexaUnifiedModelRowItem& row, VexaLanguage language);

// The last line: the price band, then the memory a local model needs ("3+ GB RAM", tinted by
// how it fits this machine) or else the size of the installed copy, then what the model can do
// beyond text (vision, deep thinking).
QList<Chip> detailChips(const VexaUnifiedModelRowItem& row, VexaLanguage language);

// One row as the view draws it: rowId, displayName, vendor, summary, selected, badges and
// chips (lists of {text, tint}).
QVariantMap rowView(const VexaUnifiedModelRowItem& row, bool selected, VexaLanguage language);

} // namespace VexaModelList
