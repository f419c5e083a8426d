/*
 * Keeps the state behind the unified AI settings card: the chosen config, the model search and
 * filter, and the views built from them and from the credits and catalog stores. Setters store a
 * value and emit their own signal only on a real change; most of these signals lead to
 * viewChanged, the common sign that something shown is out of date. Once the card has appeared,
 * viewChanged also rebuilds the model list. A choice made in the card goes through chooseConfig,
 * which stores it and reports it with configChosen.
 */
#include "UI/VexaAIUnifiedSettingsUIState.h"

#include "Cloud/VexaAIModelCatalogStore.h"
#include "Cloud/VexaCreditsAccountStore.h"
#include "UI/VexaCreditsPresentation.h"
#include "UI/VexaModelList.h"
#include "UI/VexaModelSelection.h"

#include <QVariantList>

namespace {

// The age limit cardAppeared passes to the account store: 300 seconds, or five minutes.
constexpr double staleAfterSeconds = 300;

} // namespace

VexaAIUnifiedSettingsUIState::VexaAIUnifiedSettingsUIState(QObject* parent)
    : VexaCreditsViewState(parent),
      modelRows_({"rowId", "displayName", "vendor", "summary", "selected", "badges", "chips"})
{
    // Each signal joined here makes viewChanged follow it, so a setter needs to emit only its own
    // signal. A new property that affects the view needs such a connection too.
    connect(this, &VexaAIUnifiedSettingsUIState::configChanged, this,
            &VexaCreditsViewState::viewChanged);
    connect(this, &VexaAIUnifiedSettingsUIState::catalogStoreChanged, this,
            &VexaCreditsViewState::viewChanged);
    connect(this, &VexaAIUnifiedSettingsUIState::showBudgetEditorChanged, this,
            &VexaCreditsViewState::viewChanged);
    connect(this, &VexaAIUnifiedSettingsUIState::searchQueryChanged, this,
            &VexaCreditsViewState::viewChanged);
    connect(this, &VexaAIUnifiedSettingsUIState::selectedCategoryChanged, this,
            &VexaCreditsViewState::viewChanged);
    connect(this, &VexaAIUnifiedSettingsUIState::showAllModelsChanged, this,
            &VexaCreditsViewState::viewChanged);
    // Runs the other way: whatever raises viewChanged, a store included, also refreshes the
    // own-key section.
    connect(this, &VexaCreditsViewState::viewChanged, this,
            &VexaAIUnifiedSettingsUIState::ownKeySectionChanged);
}

QObject* VexaAIUnifiedSettingsUIState::catalogStoreObject() const
{
    return catalogStore_.data();
}

void VexaAIUnifiedSettingsUIState::setCatalogStore(QObject* store)
{
    // The cast gives null for a null pointer and for an object of another type; both put the card
    // back on the shared store.
    auto* typed = qobject_cast<VexaAIModelCatalogStore*>(store);
    if (typed == catalogStore_)
        return;
    catalogStore_ = typed;
    // Follows the assignment because connectCatalog reads catalogStore_, and comes before the
    // signal so that listeners find the new store already connected.
    connectCatalog();
    Q_EMIT catalogStoreChanged();
}

// Falls back to the shared store when none is set, or when the one that was set has been
// destroyed.
VexaAIModelCatalogStore& VexaAIUnifiedSettingsUIState::catalogStore() const
{
    return catalogStore_ ? *catalogStore_ : VexaAIModelCatalogStore::shared();
}

void VexaAIUnifiedSettingsUIState::connectCatalog()
{
    // The old store may live on after a swap; without this its changes would still refresh a card
    // that no longer shows it.
    for (const QMetaObject::Connection& c : catalogConnections_)
        disconnect(c);
    catalogConnections_.clear();
    if (!catalogStore_)
        return;
    const auto changed = [this] { Q_EMIT viewChanged(); };
    catalogConnections_.append(
        connect(catalogStore_, &VexaAIModelCatalogStore::documentChanged, this, changed));
    catalogConnections_.append(connect(
        catalogStore_, &VexaAIModelCatalogStore::discoveredLocalModelsChanged, this, changed));
    catalogConnections_.append(
        connect(catalogStore_, &VexaAIModelCatalogStore::isSyncingChanged, this, changed));
    catalogConnections_.append(connect(
        catalogStore_, &VexaAIModelCatalogStore::lastSyncFailureChanged, this, changed));
}

void VexaAIUnifiedSettingsUIState::setConfig(const VexaAIConfig& config)
{
    // Stops a binding that writes the same config back from setting off another round of signals.
    if (config_ == config)
        return;
    config_ = config;
    // Runs when config_ already holds the new value but before listeners are told of it.
    dropHiddenKeyInput();
    Q_EMIT configChanged();
}

QVariantMap VexaAIUnifiedSettingsUIState::configMap() const
{
    return config_.toJson().toVariantMap();
}

// A map that does not parse as a config leaves the current one in place, without a signal.
void VexaAIUnifiedSettingsUIState::setConfigMap(const QVariantMap& map)
{
    if (const std::optional<VexaAIConfig> config =
            VexaAIConfig::fromJson(QJsonObject::fromVariantMap(map)))
        setConfig(*config);
}

void VexaAIUnifiedSettingsUIState::setShowBudgetEditor(bool value)
{
    if (showBudgetEditor_ == value)
        return;
    showBudgetEditor_ = value;
    Q_EMIT showBudgetEditorChanged();
}

void VexaAIUnifiedSettingsUIState::setShowAdvancedSettings(bool value)
{
    if (showAdvancedSettings_ == value)
        return;
    showAdvancedSettings_ = value;
    Q_EMIT showAdvancedSettingsChanged();
}

void VexaAIUnifiedSettingsUIState::setSearchQuery(const QString& query)
{
    if (searchQuery_ == query)
        return;
    searchQuery_ = query;
    Q_EMIT searchQueryChanged();
}

void VexaAIUnifiedSettingsUIState::setSelectedCategory(VexaAIModelFilterCategory category)
{
    if (selectedCategory_ == category)
        return;
    selectedCategory_ = category;
    Q_EMIT selectedCategoryChanged();
}

QString VexaAIUnifiedSettingsUIState::selectedCategoryRawValue() const
{
    return VexaAIModelFilterCategories::rawValue(selectedCategory_);
}

// An unknown raw value is ignored and the current category stays.
void VexaAIUnifiedSettingsUIState::setSelectedCategoryRawValue(const QString& raw)
{
    if (const std::optional<VexaAIModelFilterCategory> category =
            VexaAIModelFilterCategories::fromRawValue(raw))
        setSelectedCategory(*category);
}

void VexaAIUnifiedSettingsUIState::setShowAllModels(bool value)
{
    if (showAllModels_ == value)
        return;
    showAllModels_ = value;
    Q_EMIT showAllModelsChanged();
}

// Built anew on each call from the catalog's present state and language, so callers that need one
// consistent list should call it once and keep the result.
QList<VexaUnifiedModelRowItem> VexaAIUnifiedSettingsUIState::rows() const
{
    const VexaAIModelCatalogStore& catalog = catalogStore();
    return VexaUnifiedCatalogBuilder::buildRows(catalog.document(),
                                                catalog.discoveredLocalModels(),
                                                resolvedLanguage());
}

// Looks the id up in freshly built rows, so an id the catalog no longer has does nothing. Should
// an id occur twice, the first row wins.
void VexaAIUnifiedSettingsUIState::chooseRow(const QString& rowId)
{
    for (const VexaUnifiedModelRowItem& row : rows()) {
        if (row.id != rowId)
            continue;
        chooseConfig(
            VexaModelSelection::applyModelSelection(config_, row, catalogStore().document()));
        return;
    }
}

// configChosen is sent even when `config` equals the current one and setConfig does nothing:
// picking the selected row again still reports a choice. Code that only loads a config should call
// setConfig, which does not report one.
void VexaAIUnifiedSettingsUIState::chooseConfig(const VexaAIConfig& config)
{
    setConfig(config);
    Q_EMIT configChosen(config.toJson().toVariantMap());
}

// Rebuilds the section's texts and filter chips (modelList_) and its rows (modelRows_) from one
// list, then emits modelListChanged once both are in place.
void VexaAIUnifiedSettingsUIState::refreshModelList()
{
    const VexaLanguage language = resolvedLanguage();
    const QList<VexaUnifiedModelRowItem> all = rows();
    const QList<VexaUnifiedModelRowItem> kept =
        VexaModelList::filtered(all, selectedCategory_, searchQuery_);
    QVariantList chips;
    for (VexaAIModelFilterCategory category : VexaAIModelFilterCategories::allCases())
        chips.append(QVariantMap{
            {QStringLiteral("category"), VexaAIModelFilterCategories::rawValue(category)},
            {QStringLiteral("title"), VexaAIModelFilterCategories::title(category, language)},
            {QStringLiteral("selected"), category == selectedCategory_},
        });
    // The title counts all models while isEmpty looks at the filtered ones. With 40 models and 3
    // matches, the title is given 40 and isEmpty is false, even while the rows themselves are
    // hidden.
    modelList_ = {
        {QStringLiteral("title"), VexaModelList::sectionTitle(all.size(), language)},
        {QStringLiteral("placeholder"),
         text(QStringLiteral("Search models (ChatGPT, Claude, Gemini, free…)"),
              QStringLiteral("Model ara (ChatGPT, Claude, Gemini, ücretsiz…)"))},
        {QStringLiteral("clearSearch"),
         text(QStringLiteral("Clear search"), QStringLiteral("Aramayı temizle"))},
        {QStringLiteral("emptyText"), text(QStringLiteral("No models match this filter."),
                                           QStringLiteral("Bu filtreyle eşleşen model bulunamadı."))},
        {QStringLiteral("isEmpty"), kept.isEmpty()},
        {QStringLiteral("chips"), chips},
    };
    QList<QVariantMap> shown;
    // While the full list is closed, `shown` stays empty and so clears the rows shown before.
    if (showAllModels_)
        for (const VexaUnifiedModelRowItem& row : kept)
            shown.append(VexaModelList::rowView(
                row, VexaModelSelection::isRowSelected(config_, row), language));
    modelRows_.setRows(std::move(shown));
    Q_EMIT modelListChanged();
}

void VexaAIUnifiedSettingsUIState::cardAppeared()
{
    // The card can appear many times, but the list must be connected only once, or each change
    // would rebuild it several times over. Changes before the first appearance were not followed,
    // hence the immediate refresh.
    if (!listFollowing_) {
        listFollowing_ = true;
        connect(this, &VexaCreditsViewState::viewChanged, this,
                &VexaAIUnifiedSettingsUIState::refreshModelList);
        refreshModelList();
    }
    followStore();
    // The callback may come after this object is gone; the guarded pointer then reads null and
    // nothing is done. It asks for the catalog store only at that time, so a store set meanwhile
    // is the one refreshed.
    QPointer<VexaAIUnifiedSettingsUIState> self(this);
    store().refreshIfStale(staleAfterSeconds, [self] {
        if (self)
            self->catalogStore().refresh(false, true);
    });
}

void VexaAIUnifiedSettingsUIState::refreshAccount()
{
    store().refresh();
}

void VexaAIUnifiedSettingsUIState::signOut()
{
    store().signOut();
}

void VexaAIUnifiedSettingsUIState::openTopUpPage()
{
    store().openTopUpPage(resolvedLanguage());
}

void VexaAIUnifiedSettingsUIState::openBudgetsPage()
{
    store().openBudgetsPage(resolvedLanguage());
}

// Collects the card's account state, quick picks and active model name into one map. The rows are
// built once and shared, so the picks and the active name describe the same catalog state.
QVariantMap VexaAIUnifiedSettingsUIState::buildView() const
{
    using namespace VexaModelSelection;
    const VexaCreditsAccountStore& s = store();
    const VexaLanguage language = resolvedLanguage();
    const VexaCreditsPresentation::Wallet wallet =
        VexaCreditsPresentation::wallet(s.isSignedIn(), s.profile(), language);
    // Warnings or a budget for this app are reason enough for a summary, but the returned map also
    // requires wallet.showsAccount.
    const bool showsSummary =
        !s.budgetWarnings().isEmpty() || s.currentAppBudget().has_value();

    const QList<VexaUnifiedModelRowItem> all = rows();
    QVariantList picks;
    const auto addPick = [&](QuickPick pick, const QString& title, const QString& badge,
                             const QString& badgeColor, const QString& description) {
        // A pick with no matching row is left out, so `picks` may hold fewer entries than there
        // are calls below.
        const std::optional<VexaUnifiedModelRowItem> row = pickRow(pick, all);
        if (!row)
            return;
        // A selected pick trades its own badge and color for the "Selected" mark: Auto shows "✓
        // Selected" in place of "Recommended". Two picks that resolve to the same row are both
        // marked.
        const bool selected = isRowSelected(config_, *row);
        picks.append(QVariantMap{
            {QStringLiteral("title"), title},
            {QStringLiteral("badge"),
             selected ? QStringLiteral("✓ ") + text(QStringLiteral("Selected"), QStringLiteral("Seçili"))
                      : badge},
            {QStringLiteral("badgeColor"), selected ? QStringLiteral("success") : badgeColor},
            {QStringLiteral("description"), description},
            {QStringLiteral("rowId"), row->id},
            {QStringLiteral("displayName"), row->displayName},
            {QStringLiteral("selected"), selected},
        });
    };
    addPick(QuickPick::autoPick, text(QStringLiteral("Auto"), QStringLiteral("Otomatik")),
            text(QStringLiteral("Recommended"), QStringLiteral("Önerilen")), QStringLiteral("success"),
            text(QStringLiteral("Picks fast models for simple tasks and strong models for complex ones."),
                 QStringLiteral("Basit işlerde hızlı, zor işlerde güçlü modeli sizin yerinize kendi seçer.")));
    addPick(QuickPick::fastEconomical,
            text(QStringLiteral("Fast & Economical"), QStringLiteral("Hızlı & Ekonomik")),
            text(QStringLiteral("Everyday"), QStringLiteral("Günlük")), QStringLiteral("accentCyan"),
            text(QStringLiteral("Great for summaries, quick answers, and everyday tasks."),
                 QStringLiteral("Özetleme, hızlı yanıtlar ve günlük kullanım için ideal.")));
    addPick(QuickPick::mostCapable, text(QStringLiteral("Most Capable"), QStringLiteral("En Güçlü")),
            text(QStringLiteral("Detailed"), QStringLiteral("Detaylı")), QStringLiteral("accent"),
            text(QStringLiteral("Best for deep analysis, coding, and complex multi-step work."),
                 QStringLiteral("Detaylı analiz, kodlama ve karmaşık görevler için.")));
    // Looked up ahead of addPick because the badge and description depend on whether the model is
    // installed. Without a row `installed` is false, and addPick then drops the pick anyway.
    const std::optional<VexaUnifiedModelRowItem> freeRow = pickRow(QuickPick::freeLocal, all);
    const bool installed = freeRow && freeRow->isInstalledLocally;
    addPick(QuickPick::freeLocal,
            text(QStringLiteral("Free (Local)"), QStringLiteral("Ücretsiz (Yerel)")),
            installed ? text(QStringLiteral("Ready on this computer"), QStringLiteral("Bilgisayarda Hazır"))
                      : text(QStringLiteral("Offline"), QStringLiteral("Çevrimdışı")),
            QStringLiteral("success"),
            installed
                ? text(QStringLiteral("Runs right on your computer with zero credits."),
                       QStringLiteral("Kredi harcamadan doğrudan bilgisayarınızda çalışır."))
                : text(QStringLiteral("Runs free on your computer when Ollama is open."),
                       QStringLiteral("Ollama kuruluysa kredi harcamadan bilgisayarınızda ücretsiz çalışır.")));

    return {
        {QStringLiteral("language"), resolvedLanguageCode()},
        {QStringLiteral("healthColor"), VexaCreditsPresentation::healthColorName(s.healthStatus())},
        {QStringLiteral("isSignedIn"), s.isSignedIn()},
        {QStringLiteral("isRefreshing"), s.isRefreshing()},
        {QStringLiteral("showsAccount"), wallet.showsAccount},
        {QStringLiteral("balance"), wallet.balance},
        {QStringLiteral("dollars"), wallet.dollars},
        {QStringLiteral("email"), wallet.email},
        {QStringLiteral("showsSummary"), wallet.showsAccount && showsSummary},
        {QStringLiteral("error"), s.lastErrorText()},
        {QStringLiteral("picks"), picks},
        {QStringLiteral("activeName"), activeModelName(config_, all)},
    };
}
