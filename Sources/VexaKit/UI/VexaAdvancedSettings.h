#pragma once

#include "Cloud/VexaAIModelRegistry.h"
#include "Cloud/VexaAIProvider.h"
#include "Localization/VexaLanguage.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

class VexaAIUnifiedSettingsUIState;

// The advanced section of the AI settings card: the catalog in use with a button that syncs it
// (and looks for local model servers again), and two fields that set the endpoint and the
// model of the host's AI configuration by hand.
namespace VexaAdvancedSettings {

// "<version> · <rows> models · <local> local installed" (Turkish "model", "yerel yüklü"); the
// counts are plain digits, the version is shown as it is (an empty one leaves the line
// starting with " · ").
QString catalogStatusLine(const QString& catalogVersion, qint64 rowCount, qint64 localCount,
                          VexaLanguage language);

// The "Update Model List" button: disabled, with a spinner in place of its symbol, while the
// catalog syncs.
struct SyncButton {
    bool enabled = true;
    bool showsSpinner = false;
    QString symbol; // empty while the spinner shows
    QString label;
};
SyncButton syncButton(bool isSyncing, VexaLanguage language);

// Why the last sync brought nothing, for the user.
QString syncFailureText(const VexaAICatalogSyncFailure& failure, VexaLanguage language);

// What is wrong with an endpoint typed by hand for `provider`. It must read as an absolute
// http or https address with a host, with nothing around it; plain http is fine for a local
// Ollama server (no credential travels) and for any route to this machine's loopback, but a
// route that sends an API key or the account token needs https elsewhere.
enum class EndpointProblem { none, empty, surroundingSpace, notWebAddress, unencryptedCredential };
EndpointProblem checkEndpoint(const QString& text, VexaAIProvider provider);
// The hint under the field; empty for `none`.
QString endpointProblemText(EndpointProblem problem, VexaLanguage language);

// The configuration to hand to the host after the endpoint field changed to `text`: the whole
// current one with only the endpoint replaced, the text kept exactly as typed. None while the
// text is not a usable endpoint (the host keeps its last good one) or nothing changed.
std::optional<VexaAIConfig> withEndpoint(const VexaAIConfig& current, const QString& text);
// The same for the model field, which takes any text, also an empty one. None when nothing
// changed.
std::optional<VexaAIConfig> withModel(const VexaAIConfig& current, const QString& text);

} // namespace VexaAdvancedSettings

// State of the card's advanced section ("AdvancedSettingsState" in QML), over the card's own
// state object `card`: it keeps only the endpoint text while it is not usable, and offers what
// the section draws as `view`. Edits go to the card, which hands the host a whole new
// configuration.
class VexaAdvancedSettingsUIState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AdvancedSettingsState)
    Q_PROPERTY(QObject* card READ cardObject WRITE setCard NOTIFY cardChanged)
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)

public:
    explicit VexaAdvancedSettingsUIState(QObject* parent = nullptr);

    QObject* cardObject() const;
    void setCard(QObject* card);
    // {statusLine, syncEnabled, syncSpinner, syncSymbol, syncLabel, syncFailure, endpoint,
    //  endpointPlaceholder, endpointProblem, model, modelPlaceholder}; empty without a card.
    QVariantMap view() const;

    // Syncs the catalog now (forced) and looks for local model servers again; does nothing
    // while a sync runs.
    Q_INVOKABLE void updateModelList();
    // The user changed the endpoint or model field to `text`.
    Q_INVOKABLE void editEndpoint(const QString& text);
    Q_INVOKABLE void editModel(const QString& text);

Q_SIGNALS:
    void cardChanged();
    void viewChanged();

private:
    QPointer<VexaAIUnifiedSettingsUIState> card_;
    QList<QMetaObject::Connection> connections_;
    // The endpoint field's text while it is not usable, with the endpoint and provider of the
    // configuration it was typed over: once another part of the card changes either, the
    // field shows the configuration again.
    struct Draft {
        QString text;
        QString endpointURL;
        VexaAIProvider provider;
    };
    std::optional<Draft> endpointDraft_;
};
