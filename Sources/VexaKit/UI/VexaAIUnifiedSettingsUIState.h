#pragma once

#include "Cloud/VexaAIProvider.h"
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
    // The advanced section is open.
    Q_PROPERTY(bool showAdvancedSettings READ showAdvancedSettings WRITE setShowAdvancedSettings
                   NOTIFY showAdvancedSettingsChanged)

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
    bool showAdvancedSettings_ = false;
};
