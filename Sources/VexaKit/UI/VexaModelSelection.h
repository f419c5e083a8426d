#pragma once

#include "Cloud/VexaAIModelCatalogDocument.h"
#include "Cloud/VexaAIProvider.h"
#include "UI/VexaUnifiedModelRows.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Which model row the AI configuration names, the quick picks, and the configuration that
// choosing a row writes.
namespace VexaModelSelection {

// The configured model, trimmed and lower-cased, equals the row's API model id, id or Ollama
// tag (ignoring case).
bool isRowSelected(const VexaAIConfig& config, const VexaUnifiedModelRowItem& row);

// The configuration after choosing `row`: the credits gateway for managed rows (and for cloud
// rows while the credits gateway is in use), Ollama or a local OpenAI-compatible server for
// local rows, else the row's provider as an OpenAI-compatible endpoint. `document` gives the
// catalog's provider entries.
VexaAIConfig applyModelSelection(const VexaAIConfig& current, const VexaUnifiedModelRowItem& row,
                                 const VexaAIModelCatalogDocument& document);

enum class QuickPick { autoPick, fastEconomical, mostCapable, freeLocal };

// The candidate model ids of a pick, in the order they are tried.
const QStringList& candidates(QuickPick pick);
// The first row (in list order) for the first candidate that any row answers to by id or API
// model id (ignoring case). Free (Local) prefers the first installed local row.
std::optional<VexaUnifiedModelRowItem> pickRow(QuickPick pick,
                                               const QList<VexaUnifiedModelRowItem>& rows);

// The name of the first selected row; else the configured model as stored; else
// "CorvantOn Auto".
QString activeModelName(const VexaAIConfig& config, const QList<VexaUnifiedModelRowItem>& rows);

} // namespace VexaModelSelection
