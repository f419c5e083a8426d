#pragma once

#include "Cloud/VexaAIProvider.h"
#include "Design/Chrome/VexaRowListModel.h"
#include "UI/VexaCreditsViewStates.h"
#include "UI/VexaOwnKeySection.h"
#include "UI/VexaUnifiedModelRows.h"

#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class VexaAIModelCatalogStore;

// State of the unified AI settings card ("AISettingsCardState" in QML): the credits section and
// the quick model picks over the credits store, the model catalog store and the host's AI
// configuration. The card keeps no configuration of its own: `config` mirrors the host's, and
// every choice hands a whole new configuration to the host through `configChosen` (after
// updating `config`). The card never holds an API key.
class VexaAIUnifiedSettingsUIState : public VexaCreditsViewState {
    Q_OBJECT
    QML_NAMED_ELEMENT(AISettingsCardState)
    Q_PROPERTY(QObject* catalogStore READ catalogStoreObject WRITE setCatalogStore NOTIFY
                   catalogStoreChanged)
    // {provider: "ollamaLocal" | "openAI" | "corvantOnCredits", endpointURL, model}
    Q_PROPERTY(QVariantMap config READ configMap WRITE setConfigMap NOTIFY configChanged)
    Q_PROPERTY(bool showBudgetEditor READ showBudgetEditor WRITE setShowBudgetEditor NOTIFY
                   showBudgetEditorChanged)
    // The advanced section is open.
    Q_PROPERTY(bool showAdvancedSettings READ showAdvancedSettings WRITE setShowAdvancedSettings
                   NOTIFY showAdvancedSettingsChanged)
    // The model list: its search text, its filter chip (the category's raw value) and whether
    // its section is open.
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(QString selectedCategory READ selectedCategoryRawValue WRITE
                   setSelectedCategoryRawValue NOTIFY selectedCategoryChanged)
    Q_PROPERTY(bool showAllModels READ showAllModels WRITE setShowAllModels NOTIFY
                   showAllModelsChanged)
    // The list's texts and chips: {title, placeholder, clearSearch, emptyText, isEmpty,
    // chips: [{category, title, selected}]}.
    Q_PROPERTY(QVariantMap modelList READ modelList NOTIFY modelListChanged)
    // The rows the list shows (see VexaModelList::rowView); none while its section is closed.
    Q_PROPERTY(VexaRowListModel* modelRows READ modelRows CONSTANT)
    // The own key and provider section. What the host offers: whether it holds a key, whether
    // it can delete it, whether it can connect VexaMind.
    Q_PROPERTY(bool hasSavedAPIKey READ hasSavedAPIKey WRITE setHasSavedAPIKey NOTIFY
                   ownKeySectionChanged)
    Q_PROPERTY(bool canClearAPIKey READ canClearAPIKey WRITE setCanClearAPIKey NOTIFY
                   ownKeySectionChanged)
    Q_PROPERTY(bool canConnectVexaMind READ canConnectVexaMind WRITE setCanConnectVexaMind
                   NOTIFY ownKeySectionChanged)
    Q_PROPERTY(bool showOwnKeySection READ showOwnKeySection WRITE setShowOwnKeySection NOTIFY
                   showOwnKeySectionChanged)
    // The text of the key field while it is on screen; emptied after a save or a clear and as
    // soon as the field goes away (section closed, another route chosen).
    Q_PROPERTY(QString apiKeyInput READ apiKeyInput WRITE setApiKeyInput NOTIFY
                   apiKeyInputChanged)
    // What the section draws: {title, intro, connectLabel, showsConnect, tiles: [{provider,
    // title, subtitle, symbol, selected}], block: "keyEditor" | "creditsNote" | "nothing",
    // keyEditor: {header, showsSavedMark, savedMark, placeholder, saveLabel, canSave,
    // showsClear, clearLabel}, feedback, creditsNote: {symbol, color, text}}.
    Q_PROPERTY(QVariantMap ownKeySection READ ownKeySection NOTIFY ownKeySectionChanged)

public:
    explicit VexaAIUnifiedSettingsUIState(QObject* parent = nullptr);

    QObject* catalogStoreObject() const;
    void setCatalogStore(QObject* store);
    // The store in use: the one set, else the process-wide one.
    VexaAIModelCatalogStore& catalogStore() const;

    const VexaAIConfig& config() const { return config_; }
    void setConfig(const VexaAIConfig& config);
    QVariantMap configMap() const;
    // A map that does not read as a configuration is ignored.
    void setConfigMap(const QVariantMap& map);

    bool showBudgetEditor() const { return showBudgetEditor_; }
    void setShowBudgetEditor(bool value);
    bool showAdvancedSettings() const { return showAdvancedSettings_; }
    void setShowAdvancedSettings(bool value);

    QString searchQuery() const { return searchQuery_; }
    void setSearchQuery(const QString& query);
    VexaAIModelFilterCategory selectedCategory() const { return selectedCategory_; }
    void setSelectedCategory(VexaAIModelFilterCategory category);
    QString selectedCategoryRawValue() const;
    // A text that names no category is ignored.
    void setSelectedCategoryRawValue(const QString& raw);
    bool showAllModels() const { return showAllModels_; }
    void setShowAllModels(bool value);
    QVariantMap modelList() const { return modelList_; }
    VexaRowListModel* modelRows() { return &modelRows_; }

    bool hasSavedAPIKey() const { return hasSavedAPIKey_; }
    void setHasSavedAPIKey(bool value);
    bool canClearAPIKey() const { return canClearAPIKey_; }
    void setCanClearAPIKey(bool value);
    bool canConnectVexaMind() const { return canConnectVexaMind_; }
    void setCanConnectVexaMind(bool value);
    bool showOwnKeySection() const { return showOwnKeySection_; }
    void setShowOwnKeySection(bool value);
    QString apiKeyInput() const { return apiKeyInput_; }
    void setApiKeyInput(const QString& value);
    // The confirmation under the key field, in the display language; none without one.
    std::optional<QString> apiKeyFeedback() const;
    QVariantMap ownKeySection() const;

    // Chooses a route by its raw value ("openAI"...): its default endpoint and model go to the
    // host, the confirmation goes, the model list shows the route's models. Another text does
    // nothing.
    Q_INVOKABLE void selectProvider(const QString& provider);
    void selectProvider(VexaAIProvider provider);
    // Hands the trimmed key to the host (apiKeySaveRequested), empties the field and confirms;
    // a key that is empty after trimming does nothing.
    Q_INVOKABLE void saveAPIKey();
    // Asks the host to delete its key (apiKeyClearRequested), empties the field and confirms.
    Q_INVOKABLE void clearAPIKey();

    // The model rows in the display language, built afresh from the catalog store.
    QList<VexaUnifiedModelRowItem> rows() const;
    // Chooses the row with this id (no row: nothing happens).
    Q_INVOKABLE void chooseRow(const QString& rowId);
    // Takes `config` as the card's and hands the whole of it to the host.
    void chooseConfig(const VexaAIConfig& config);

    // The card came on screen: refresh the account when stale, then the catalog (not forced)
    // with a search for local model servers.
    Q_INVOKABLE void cardAppeared();
    Q_INVOKABLE void refreshAccount();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openTopUpPage();
    Q_INVOKABLE void openBudgetsPage();

Q_SIGNALS:
    void catalogStoreChanged();
    void configChanged();
    void showBudgetEditorChanged();
    void showAdvancedSettingsChanged();
    void searchQueryChanged();
    void selectedCategoryChanged();
    void showAllModelsChanged();
    void modelListChanged();
    // The configuration the user chose; the host stores it.
    void configChosen(const QVariantMap& config);
    void showOwnKeySectionChanged();
    void apiKeyInputChanged();
    void ownKeySectionChanged();
    // The key the user saved, for the host to keep; the card keeps no copy.
    void apiKeySaveRequested(const QString& key);
    void apiKeyClearRequested();

protected:
    QVariantMap buildView() const override;

private:
    void connectCatalog();
    QPointer<VexaAIModelCatalogStore> catalogStore_;
    QList<QMetaObject::Connection> catalogConnections_;
    VexaAIConfig config_{VexaAIProvider::corvantOnCredits, QString(), QString()};
    bool showBudgetEditor_ = false;
    bool showAdvancedSettings_ = false;
    QString searchQuery_;
    VexaAIModelFilterCategory selectedCategory_ = VexaAIModelFilterCategory::all;
    bool showAllModels_ = false;
    // Follows the stores once the card is on screen.
    void refreshModelList();
    bool listFollowing_ = false;
    QVariantMap modelList_;
    VexaRowListModel modelRows_;
    // The own key section.
    void dropHiddenKeyInput();
    bool hasSavedAPIKey_ = false;
    bool canClearAPIKey_ = false;
    bool canConnectVexaMind_ = false;
    bool showOwnKeySection_ = false;
    QString apiKeyInput_;
    std::optional<VexaOwnKeySection::Feedback> apiKeyFeedback_;
};
