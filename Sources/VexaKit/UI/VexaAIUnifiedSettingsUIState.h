#pragma once

#include "Cloud/VexaAIProvider.h"
#include "Design/Chrome/VexaRowListModel.h"
#include "UI/VexaCreditsViewStates.h"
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

    // The model rows in the display language, built afresh from the catalog store.
    QList<VexaUnifiedModelRowItem> rows() const;
    // Chooses the row with this id (no row: nothing happens).
    Q_INVOKABLE void chooseRow(const QString& rowId);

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
    void searchQueryChanged();
    void selectedCategoryChanged();
    void showAllModelsChanged();
    void modelListChanged();
    // The configuration the user chose; the host stores it.
    void configChosen(const QVariantMap& config);

protected:
    QVariantMap buildView() const override;

private:
    void connectCatalog();
    QPointer<VexaAIModelCatalogStore> catalogStore_;
    QList<QMetaObject::Connection> catalogConnections_;
    VexaAIConfig config_{VexaAIProvider::corvantOnCredits, QString(), QString()};
    bool showBudgetEditor_ = false;
    QString searchQuery_;
    VexaAIModelFilterCategory selectedCategory_ = VexaAIModelFilterCategory::all;
    bool showAllModels_ = false;
    // Follows the stores once the card is on screen.
    void refreshModelList();
    bool listFollowing_ = false;
    QVariantMap modelList_;
    VexaRowListModel modelRows_;
};
