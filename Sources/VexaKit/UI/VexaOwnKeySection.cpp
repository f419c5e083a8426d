/*
 * Builds what the own key section of the AI settings card shows and carries out its actions. Free
 * functions work out the tiles, key editor, note and texts from their arguments; the state's
 * methods hold the inputs, and ownKeySection packs the results into one map for the view. Changes
 * to those inputs are announced by ownKeySectionChanged, so the view knows to read the map again.
 * A key is not stored here beyond the typed input: saveAPIKey hands it out by signal, and the
 * state otherwise knows only whether one is saved.
 */
#include "UI/VexaOwnKeySection.h"

#include "Cloud/VexaAIModelCatalogStore.h"
#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsAccountStore.h"
#include "UI/VexaAIUnifiedSettingsUIState.h"
#include "UI/VexaLanguageAwareUIState.h"

#include <QUrl>
#include <QVariantList>

using namespace Qt::StringLiterals;

namespace VexaOwnKeySection {

QList<ProviderTile> providerTiles(VexaAIProvider current, VexaLanguage language)
{
    // The credits tile names the account web site, the same in every language.
    const QString site = QUrl(VexaCreditsAccountManager::defaultPortalURL).host();
    // The address is cut to its host name, so scheme and path do not show. `selected` is set in
    // the loop below, which compares each tile with the current provider.
    QList<ProviderTile> tiles{
        {VexaAIProvider::corvantOnCredits,
         vexaUIText(u"CorvantOn Credits"_s, u"CorvantOn Kredisi"_s, language), site,
         u"sparkles"_s},
        {VexaAIProvider::openAI, vexaUIText(u"Own API Key"_s, u"Kendi Anahtarım"_s, language),
         vexaUIText(u"OpenAI / Compatible"_s, u"OpenAI / Uyumlu"_s, language), u"key.fill"_s},
        {VexaAIProvider::ollamaLocal, vexaUIText(u"Local Ollama"_s, u"Yerel Ollama"_s, language),
         vexaUIText(u"Free · Offline"_s, u"Ücretsiz · Çevrimdışı"_s, language),
         u"desktopcomputer"_s},
    };
    for (ProviderTile& tile : tiles)
        tile.selected = tile.provider == current;
    return tiles;
}

RouteBlock routeBlock(VexaAIProvider provider)
{
    switch (provider) {
    case VexaAIProvider::openAI:
        return RouteBlock::keyEditor;
    case VexaAIProvider::corvantOnCredits:
        return RouteBlock::creditsNote;
    case VexaAIProvider::ollamaLocal:
        return RouteBlock::nothing;
    }
    // Reached only by a value outside the cases above; the section then draws no block under the
    // tiles.
    return RouteBlock::nothing;
}

std::optional<QString> keyToSave(const QString& input)
{
    // QString::trimmed() takes white space and line breaks (all of QChar::isSpace()).
    QString key = input.trimmed();
    // Blank input counts as no key, so it can neither enable saving nor be sent out. Only the ends
    // are trimmed: "  abc " gives "abc", while a space inside the key stays.
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

KeyEditor keyEditor(bool hasSavedAPIKey, bool hostClearsKey, const QString& input,
                    VexaLanguage language)
{
    KeyEditor editor;
    // The host keeps the key in the user's keyring (the desktop's Secret Service).
    editor.header = vexaUIText(u"API Key (keyring)"_s, u"API Anahtarı (anahtarlık)"_s, language);
    editor.showsSavedMark = hasSavedAPIKey;
    editor.savedMark = vexaUIText(u"Saved securely"_s, u"Güvenle kayıtlı"_s, language);
    // OpenAI's secret keys start with "sk-".
    editor.placeholder =
        hasSavedAPIKey ? vexaUIText(u"Saved in the keyring — enter a new key to replace…"_s,
                                    u"Anahtarlıkta kayıtlı — değiştirmek için yeni anahtar girin…"_s,
                                    language)
                       : u"sk-…"_s;
    editor.saveLabel = vexaUIText(u"Save Key"_s, u"Kaydet"_s, language);
    // Uses the same test as saveAPIKey, so the button is enabled exactly when saving would do
    // something.
    editor.canSave = keyToSave(input).has_value();
    // Must stay in step with the guard in clearAPIKey, which refuses under the opposite condition.
    editor.showsClear = hasSavedAPIKey && hostClearsKey;
    editor.clearLabel = vexaUIText(u"Clear"_s, u"Temizle"_s, language);
    return editor;
}

CreditsNote creditsNote(bool isSignedIn, VexaLanguage language)
{
    // The second field is a tint name for the view to resolve, not a colour value.
    if (isSignedIn)
        return {u"checkmark.seal.fill"_s, u"success"_s,
                vexaUIText(u"Connected automatically with your CorvantOn account."_s,
                           u"CorvantOn hesabınızla otomatik olarak çalışır."_s, language)};
    return {u"info.circle"_s, u"accent"_s,
            vexaUIText(u"Sign in to CorvantOn above — no separate API key needed."_s,
                       u"Yukarıdan CorvantOn hesabınıza giriş yapın — ayrıca API anahtarı gerekmez."_s,
                       language)};
}

VexaAIConfig configFor(VexaAIProvider provider)
{
    // The endpoint and model are the provider's defaults, so switching away and back does not
    // bring an earlier model choice back.
    return VexaAIConfig(provider, defaultEndpoint(provider), defaultModel(provider));
}

VexaAIModelFilterCategory categoryFor(VexaAIProvider provider, bool hasDiscoveredLocalModels)
{
    switch (provider) {
    case VexaAIProvider::openAI:
        return VexaAIModelFilterCategory::cloud;
    case VexaAIProvider::corvantOnCredits:
        return VexaAIModelFilterCategory::corvantOn;
    case VexaAIProvider::ollamaLocal:
        // With no local models discovered, the list opens on the local category instead of the
        // installed one.
        return hasDiscoveredLocalModels ? VexaAIModelFilterCategory::installed
                                        : VexaAIModelFilterCategory::local;
    }
    return VexaAIModelFilterCategory::all;
}

QString feedbackText(Feedback feedback, VexaLanguage language)
{
    switch (feedback) {
    case Feedback::keySaved:
        return vexaUIText(u"API key saved."_s, u"API anahtarı kaydedildi."_s, language);
    case Feedback::keyRemoved:
        return vexaUIText(u"API key removed."_s, u"API anahtarı silindi."_s, language);
    }
    return {};
}

QString sectionTitle(VexaLanguage language)
{
    return vexaUIText(u"Use my own API key / provider (Optional)"_s,
                      u"Kendi API anahtarımı kullanmak istiyorum (İsteğe bağlı)"_s, language);
}

QString introText(VexaLanguage language)
{
    return vexaUIText(
        u"Choose whether to use CorvantOn Credits, your own API key, or local Ollama."_s,
        u"CorvantOn kredisi yerine kendi API anahtarınızı veya yerel Ollama motorunu seçebilirsiniz."_s,
        language);
}

QString connectVexaMindLabel(VexaLanguage language)
{
    return vexaUIText(u"Connect VexaMind"_s, u"VexaMind Bağla"_s, language);
}

} // namespace VexaOwnKeySection

// --- The card state's own key section ------------------------------------------------------

void VexaAIUnifiedSettingsUIState::setHasSavedAPIKey(bool value)
{
    // Writing the value already held emits nothing, which spares the view a rebuild of the whole
    // map. The setters below keep the same rule.
    if (hasSavedAPIKey_ == value)
        return;
    hasSavedAPIKey_ = value;
    Q_EMIT ownKeySectionChanged();
}

void VexaAIUnifiedSettingsUIState::setCanClearAPIKey(bool value)
{
    if (canClearAPIKey_ == value)
        return;
    canClearAPIKey_ = value;
    Q_EMIT ownKeySectionChanged();
}

void VexaAIUnifiedSettingsUIState::setCanConnectVexaMind(bool value)
{
    if (canConnectVexaMind_ == value)
        return;
    canConnectVexaMind_ = value;
    Q_EMIT ownKeySectionChanged();
}

void VexaAIUnifiedSettingsUIState::setShowOwnKeySection(bool value)
{
    if (showOwnKeySection_ == value)
        return;
    showOwnKeySection_ = value;
    // Has to follow the assignment, because it reads the new value, and precede the signal, so
    // that a listener finds the typed key already gone.
    dropHiddenKeyInput();
    Q_EMIT showOwnKeySectionChanged();
}

void VexaAIUnifiedSettingsUIState::setApiKeyInput(const QString& value)
{
    if (apiKeyInput_ == value)
        return;
    // Must be read before the assignment, while the old input is still there to compare with.
    const bool couldSave = VexaOwnKeySection::keyToSave(apiKeyInput_).has_value();
    apiKeyInput_ = value;
    Q_EMIT apiKeyInputChanged();
    // The map holds canSave but not the typed text, so it changes only when that answer flips:
    // going from empty to "s" signals, going from "s" to "sk" does not.
    if (VexaOwnKeySection::keyToSave(apiKeyInput_).has_value() != couldSave)
        Q_EMIT ownKeySectionChanged();
}

// A typed key lives no longer than the field that shows it.
void VexaAIUnifiedSettingsUIState::dropHiddenKeyInput()
{
    // Both conditions are needed: a closed section or another provider hides the field. Clearing
    // an input that is already empty emits nothing, so this can be called freely.
    const bool fieldShown = showOwnKeySection_ && config_.provider == VexaAIProvider::openAI;
    if (!fieldShown)
        setApiKeyInput(QString());
}

std::optional<QString> VexaAIUnifiedSettingsUIState::apiKeyFeedback() const
{
    // The feedback is kept as an enum value and turned into text on each read, so a message still
    // on show follows a language change.
    if (!apiKeyFeedback_)
        return std::nullopt;
    return VexaOwnKeySection::feedbackText(*apiKeyFeedback_, resolvedLanguage());
}

QVariantMap VexaAIUnifiedSettingsUIState::ownKeySection() const
{
    using namespace VexaOwnKeySection;
    followStore();
    // Read once and passed to the builders, which keeps the tiles, editor and note in one
    // language.
    const VexaLanguage language = resolvedLanguage();
    QVariantList tiles;
    // The provider goes out as its raw value, the form that selectProvider takes back from the
    // view.
    for (const ProviderTile& tile : providerTiles(config_.provider, language))
        tiles.append(QVariantMap{
            {u"provider"_s, rawValue(tile.provider)},
            {u"title"_s, tile.title},
            {u"subtitle"_s, tile.subtitle},
            {u"symbol"_s, tile.symbol},
            {u"selected"_s, tile.selected},
        });
    // Editor and note are both filled in whatever the provider; `block` tells the view which of
    // them to draw.
    const KeyEditor editor = keyEditor(hasSavedAPIKey_, canClearAPIKey_, apiKeyInput_, language);
    const CreditsNote note = creditsNote(store().isSignedIn(), language);
    QString block;
    switch (routeBlock(config_.provider)) {
    case RouteBlock::keyEditor:
        block = u"keyEditor"_s;
        break;
    case RouteBlock::creditsNote:
        block = u"creditsNote"_s;
        break;
    case RouteBlock::nothing:
        block = u"nothing"_s;
        break;
    }
    // The keys are the contract with the view, so renaming one means changing its readers too. An
    // empty `feedback` stands for no message.
    return {
        {u"title"_s, sectionTitle(language)},
        {u"intro"_s, introText(language)},
        {u"connectLabel"_s, connectVexaMindLabel(language)},
        {u"showsConnect"_s, canConnectVexaMind_},
        {u"tiles"_s, tiles},
        {u"block"_s, block},
        {u"keyEditor"_s,
         QVariantMap{
             {u"header"_s, editor.header},
             {u"showsSavedMark"_s, editor.showsSavedMark},
             {u"savedMark"_s, editor.savedMark},
             {u"placeholder"_s, editor.placeholder},
             {u"saveLabel"_s, editor.saveLabel},
             {u"canSave"_s, editor.canSave},
             {u"showsClear"_s, editor.showsClear},
             {u"clearLabel"_s, editor.clearLabel},
         }},
        {u"feedback"_s, apiKeyFeedback().value_or(QString())},
        {u"creditsNote"_s,
         QVariantMap{{u"symbol"_s, note.symbol}, {u"color"_s, note.color}, {u"text"_s, note.text}}},
    };
}

void VexaAIUnifiedSettingsUIState::selectProvider(const QString& provider)
{
    // An unknown raw value is ignored: configuration, feedback and filter stay as they were.
    if (const std::optional<VexaAIProvider> chosen = fromRawValue<VexaAIProvider>(provider))
        selectProvider(*chosen);
}

void VexaAIUnifiedSettingsUIState::selectProvider(VexaAIProvider provider)
{
    // The state takes the configuration before the signal goes out, so a host that reads the state
    // from its handler sees the new choice.
    const VexaAIConfig next = VexaOwnKeySection::configFor(provider);
    setConfig(next);
    // The host gets the whole configuration also when it equals the one it has.
    Q_EMIT configChosen(next.toJson().toVariantMap());
    // A message about an earlier save or removal ends with the switch. The signal is sent only
    // when there was one to remove.
    if (apiKeyFeedback_) {
        apiKeyFeedback_.reset();
        Q_EMIT ownKeySectionChanged();
    }
    // The category depends on the local models known at this moment; the choice is made once per
    // selection.
    setSelectedCategory(VexaOwnKeySection::categoryFor(
        provider, !catalogStore().discoveredLocalModels().isEmpty()));
}

void VexaAIUnifiedSettingsUIState::saveAPIKey()
{
    // Checked again here because the call can arrive without the button. `key` is a separate
    // trimmed copy, so emptying the input below leaves it intact.
    const std::optional<QString> key = VexaOwnKeySection::keyToSave(apiKeyInput_);
    if (!key)
        return;
    Q_EMIT apiKeySaveRequested(*key);
    setApiKeyInput(QString());
    apiKeyFeedback_ = VexaOwnKeySection::Feedback::keySaved;
    // Clearing the input signals before the feedback is set, so the view needs this later signal
    // to read the message.
    Q_EMIT ownKeySectionChanged();
}

void VexaAIUnifiedSettingsUIState::clearAPIKey()
{
    // Only the offered button clears.
    if (!hasSavedAPIKey_ || !canClearAPIKey_)
        return;
    // A typed but unsaved key is dropped as well. hasSavedAPIKey_ is not touched here: the saved
    // mark and the Clear button follow setHasSavedAPIKey.
    Q_EMIT apiKeyClearRequested();
    setApiKeyInput(QString());
    apiKeyFeedback_ = VexaOwnKeySection::Feedback::keyRemoved;
    Q_EMIT ownKeySectionChanged();
}
