#pragma once

#include "Cloud/VexaAIProvider.h"
#include "Localization/VexaLanguage.h"
#include "UI/VexaUnifiedModelRows.h"

#include <QList>
#include <QString>
#include <optional>

// What the AI settings card's "own key and provider" section shows and does: the three route
// tiles, the block under them for the chosen route (the key editor for an own key, a note for
// the credits account, nothing for the local engine), and the configuration and model filter
// that choosing a route sets. The card never keeps an API key: the trimmed key goes to the host.
namespace VexaOwnKeySection {

struct ProviderTile {
    VexaAIProvider provider;
    QString title;
    QString subtitle;
    QString symbol;
    bool selected = false;
};
// Credits account, own key, local engine, in this order; the one of `current` is selected.
QList<ProviderTile> providerTiles(VexaAIProvider current, VexaLanguage language);

enum class RouteBlock { keyEditor, creditsNote, nothing };
RouteBlock routeBlock(VexaAIProvider provider);

// The key as the host receives it: trimmed of white space and line breaks at both ends; none
// when nothing is left.
std::optional<QString> keyToSave(const QString& input);

struct KeyEditor {
    QString header;
    // "Saved securely", shown only while the host holds a key.
    bool showsSavedMark = false;
    QString savedMark;
    QString placeholder;
    QString saveLabel;
    bool canSave = false;
    // Only while the host holds a key and offers to delete it.
    bool showsClear = false;
    QString clearLabel;
};
KeyEditor keyEditor(bool hasSavedAPIKey, bool hostClearsKey, const QString& input,
                    VexaLanguage language);

struct CreditsNote {
    QString symbol;
    // A theme colour name, or "accent" for the host's accent colour.
    QString color;
    QString text;
};
CreditsNote creditsNote(bool isSignedIn, VexaLanguage language);

// The configuration a route tile writes: the route with its default endpoint and model (an
// earlier endpoint and model are never kept).
VexaAIConfig configFor(VexaAIProvider provider);
// The model list's filter after choosing a route: the route's own models; for the local engine
// the installed ones when a local server reported any.
VexaAIModelFilterCategory categoryFor(VexaAIProvider provider, bool hasDiscoveredLocalModels);

enum class Feedback { keySaved, keyRemoved };
QString feedbackText(Feedback feedback, VexaLanguage language);

QString sectionTitle(VexaLanguage language);
QString introText(VexaLanguage language);
QString connectVexaMindLabel(VexaLanguage language);

} // namespace VexaOwnKeySection
