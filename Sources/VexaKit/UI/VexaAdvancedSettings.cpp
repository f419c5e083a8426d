/*
 * Turns the catalog store's state and the host's AI configuration into the texts and field values
 * of the advanced section, and turns typed edits back into whole configurations. The free
 * functions keep no state: they build texts, judge an endpoint and copy a configuration with one
 * part replaced. The state object reads everything else from the card each time the view is asked
 * for, and itself holds only an endpoint draft that could not be written. An accepted edit goes to
 * the card through `chooseConfig`; a refused endpoint stays in the draft, which `view` shows in
 * place of the configured one together with a hint.
 */
#include "UI/VexaAdvancedSettings.h"

#include "Cloud/VexaAIModelCatalogStore.h"
#include "Cloud/VexaHttpTransport.h"
#include "UI/VexaAIUnifiedSettingsUIState.h"
#include "UI/VexaLanguageAwareUIState.h"

#include <QUrl>

namespace VexaAdvancedSettings {

namespace {

const QString kSeparator = QStringLiteral(" · ");

} // namespace

// Version "7" with 42 rows and 3 local models reads "7 · 42 models · 3 local installed". The words
// do not change with the count, so one row still reads "1 models".
QString catalogStatusLine(const QString& catalogVersion, qint64 rowCount, qint64 localCount,
                          VexaLanguage language)
{
    return catalogVersion + kSeparator + QString::number(rowCount) + QLatin1Char(' ') +
           vexaUIText(QStringLiteral("models"), QStringLiteral("model"), language) + kSeparator +
           QString::number(localCount) + QLatin1Char(' ') +
           vexaUIText(QStringLiteral("local installed"), QStringLiteral("yerel yüklü"), language);
}

// All three visual parts follow the one flag, so the spinner and the symbol never show together.
// The label stays the same during a sync.
SyncButton syncButton(bool isSyncing, VexaLanguage language)
{
    SyncButton button;
    button.enabled = !isSyncing;
    button.showsSpinner = isSyncing;
    button.symbol = isSyncing ? QString() : QStringLiteral("arrow.triangle.2.circlepath");
    button.label = vexaUIText(QStringLiteral("Update Model List"),
                              QStringLiteral("Model Listesini Güncelle"), language);
    return button;
}

// Builds the sentence in three parts: a fixed opening, the reason for this kind of failure, and a
// closing that says the current list stays. Each reason has to bring its own full stop, because
// only a space is put between it and the closing.
QString syncFailureText(const VexaAICatalogSyncFailure& failure, VexaLanguage language)
{
    using Kind = VexaAICatalogSyncFailure::Kind;
    const auto t = [language](const QString& en, const QString& tr) {
        return vexaUIText(en, tr, language);
    };
    QString reason;
    switch (failure.kind) {
    case Kind::invalidAddress:
        reason = t(QStringLiteral("the catalog address is not a web address."),
                   QStringLiteral("katalog adresi bir web adresi değil."));
        break;
    case Kind::network:
        if (failure.timedOut) {
            reason = t(QStringLiteral("the catalog server did not answer in time."),
                       QStringLiteral("katalog sunucusu zamanında yanıt vermedi."));
        } else {
            // No full stop in either language here, since the detail in brackets may still follow.
            reason = t(QStringLiteral("the catalog server could not be reached"),
                       QStringLiteral("katalog sunucusuna ulaşılamadı"));
            const QString detail = failure.networkMessage.trimmed();
            // A detail of "Connection refused" gives "could not be reached (Connection refused).";
            // a blank one gives just "could not be reached."
            reason += detail.isEmpty() ? QStringLiteral(".")
                                       : QStringLiteral(" (") + detail + QStringLiteral(").");
        }
        break;
    case Kind::httpStatus:
        // The number goes in after the language is chosen, so both texts must carry the %1. Status
        // 503 gives "answered with HTTP 503."
        reason = t(QStringLiteral("the catalog server answered with HTTP %1."),
                   QStringLiteral("katalog sunucusu HTTP %1 yanıtı verdi."))
                     .arg(QString::number(failure.httpStatus));
        break;
    case Kind::unreadableDocument:
        reason = t(QStringLiteral("the catalog server sent no usable catalog."),
                   QStringLiteral("katalog sunucusu kullanılabilir bir katalog göndermedi."));
        break;
    }
    return t(QStringLiteral("Couldn't update the model list: "),
             QStringLiteral("Model listesi güncellenemedi: ")) +
           reason + QLatin1Char(' ') +
           t(QStringLiteral("The current list stays in use."),
             QStringLiteral("Mevcut liste kullanılmaya devam ediyor."));
}

// The checks run from the plainest mistake to the most specific, and the first that fails decides
// the hint. Nothing is corrected here: the text is judged exactly as typed, because `withEndpoint`
// stores it that way.
EndpointProblem checkEndpoint(const QString& text, VexaAIProvider provider)
{
    // Must come before the surrounding space check, or a field holding only blanks would ask for
    // spaces to be removed instead of for an address.
    if (text.trimmed().isEmpty())
        return EndpointProblem::empty;
    if (text != text.trimmed())
        return EndpointProblem::surroundingSpace;
    // Read as the AI client reads it when it sends a request.
    const QUrl url(text, QUrl::StrictMode);
    if (!detail::isWebAddress(url))
        return EndpointProblem::notWebAddress;
    // Runs only once the text is known to be a web address. The local Ollama route skips it, so
    // the same plain http address to another machine passes there and is refused for the other
    // providers.
    if (provider != VexaAIProvider::ollamaLocal && !detail::mayCarryCredential(url))
        return EndpointProblem::unencryptedCredential;
    return EndpointProblem::none;
}

QString endpointProblemText(EndpointProblem problem, VexaLanguage language)
{
    switch (problem) {
    case EndpointProblem::none:
        return {};
    case EndpointProblem::empty:
        return vexaUIText(
            QStringLiteral("Enter the endpoint's full address; until then the last one stays in use."),
            QStringLiteral("Uç noktanın tam adresini girin; o zamana kadar son adres kullanılır."),
            language);
    case EndpointProblem::surroundingSpace:
        return vexaUIText(QStringLiteral("Remove the spaces before or after the address."),
                          QStringLiteral("Adresin başındaki veya sonundaki boşlukları silin."),
                          language);
    case EndpointProblem::notWebAddress:
        return vexaUIText(
            QStringLiteral("Enter a full address starting with http:// or https://, including "
                           "the server name."),
            QStringLiteral("Sunucu adını da içeren, http:// veya https:// ile başlayan tam bir "
                           "adres girin."),
            language);
    case EndpointProblem::unencryptedCredential:
        return vexaUIText(
            QStringLiteral("Use https:// here: plain http:// would send your key unencrypted. "
                           "Plain http:// is only for servers on this computer."),
            QStringLiteral("Burada https:// kullanın: düz http:// anahtarınızı şifrelenmeden "
                           "gönderir. Düz http:// yalnızca bu bilgisayardaki sunucular içindir."),
            language);
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new problem has no text.
    return {};
}

// An empty result has two meanings, unchanged or unusable, and `editEndpoint` tells them apart by
// comparing the text again. The unchanged test comes first, so the endpoint already in use is not
// judged.
std::optional<VexaAIConfig> withEndpoint(const VexaAIConfig& current, const QString& text)
{
    if (text == current.endpointURL ||
        checkEndpoint(text, current.provider) != EndpointProblem::none)
        return std::nullopt;
    VexaAIConfig next = current;
    next.endpointURL = text;
    return next;
}

std::optional<VexaAIConfig> withModel(const VexaAIConfig& current, const QString& text)
{
    // An unchanged text ends here, so the host is not handed a configuration equal to the one it
    // has.
    if (text == current.model)
        return std::nullopt;
    VexaAIConfig next = current;
    next.model = text;
    return next;
}

} // namespace VexaAdvancedSettings

// --- State ---------------------------------------------------------------------------------

VexaAdvancedSettingsUIState::VexaAdvancedSettingsUIState(QObject* parent) : QObject(parent) {}

QObject* VexaAdvancedSettingsUIState::cardObject() const
{
    return card_.data();
}

// An object of another type becomes null in the cast and so detaches the current card, just as
// null does. Setting the same card again keeps the draft and the connections.
void VexaAdvancedSettingsUIState::setCard(QObject* card)
{
    auto* typed = qobject_cast<VexaAIUnifiedSettingsUIState*>(card);
    if (typed == card_)
        return;
    // The connections to the old card must go first: the handler below reads `card_`, not the
    // sender, so a late signal from the old card would be judged against the new one.
    for (const QMetaObject::Connection& c : connections_)
        disconnect(c);
    connections_.clear();
    card_ = typed;
    // The draft was typed over the old card's configuration and means nothing for another card.
    endpointDraft_.reset();
    if (card_) {
        connections_.append(connect(card_, &VexaAIUnifiedSettingsUIState::configChanged, this,
                                    [this] {
                                        const VexaAIConfig& config = card_->config();
                                        // A change of the model alone leaves the draft standing,
                                        // so half-typed endpoint text survives it. A new endpoint
                                        // or provider makes the draft outdated.
                                        if (endpointDraft_ &&
                                            (config.endpointURL != endpointDraft_->endpointURL ||
                                             config.provider != endpointDraft_->provider)) {
                                            endpointDraft_.reset();
                                            Q_EMIT viewChanged();
                                        }
                                    }));
        // Forwarding the signal is enough, because `view` keeps no copy and reads the card afresh.
        connections_.append(connect(card_, &VexaCreditsViewState::viewChanged, this,
                                    &VexaAdvancedSettingsUIState::viewChanged));
    }
    Q_EMIT cardChanged();
    Q_EMIT viewChanged();
}

// The endpoint problem is worked out anew on each read, so its hint follows the current language.
// Without a draft there is no hint, whatever the configured endpoint looks like. The placeholders
// follow the provider, not the texts in the fields.
QVariantMap VexaAdvancedSettingsUIState::view() const
{
    using namespace VexaAdvancedSettings;
    if (!card_)
        return {};
    const VexaLanguage language = card_->resolvedLanguage();
    const VexaAIModelCatalogStore& catalog = card_->catalogStore();
    const VexaAIConfig& config = card_->config();
    const SyncButton button = syncButton(catalog.isSyncing(), language);
    const QString endpoint = endpointDraft_ ? endpointDraft_->text : config.endpointURL;
    return {
        {QStringLiteral("statusLine"),
         catalogStatusLine(catalog.document().catalogVersion, card_->rows().size(),
                           catalog.discoveredLocalModels().size(), language)},
        {QStringLiteral("syncEnabled"), button.enabled},
        {QStringLiteral("syncSpinner"), button.showsSpinner},
        {QStringLiteral("syncSymbol"), button.symbol},
        {QStringLiteral("syncLabel"), button.label},
        {QStringLiteral("syncFailure"), catalog.lastSyncFailure()
                                            ? syncFailureText(*catalog.lastSyncFailure(), language)
                                            : QString()},
        {QStringLiteral("endpoint"), endpoint},
        {QStringLiteral("endpointPlaceholder"), defaultEndpoint(config.provider)},
        {QStringLiteral("endpointProblem"),
         endpointDraft_ ? endpointProblemText(checkEndpoint(endpoint, config.provider), language)
                        : QString()},
        {QStringLiteral("model"), config.model},
        {QStringLiteral("modelPlaceholder"), defaultModel(config.provider)},
    };
}

void VexaAdvancedSettingsUIState::updateModelList()
{
    if (card_)
        card_->catalogStore().refresh(true, true);
}

// Called with the whole text of the field, so a half-typed address passes through here as well.
// Each call ends in one of three ways: the endpoint is written, the draft is dropped because the
// text matches the configuration again, or the text is kept as a draft.
void VexaAdvancedSettingsUIState::editEndpoint(const QString& text)
{
    if (!card_)
        return;
    if (const std::optional<VexaAIConfig> next =
            VexaAdvancedSettings::withEndpoint(card_->config(), text)) {
        // Gone before the card redraws with the new configuration.
        endpointDraft_.reset();
        card_->chooseConfig(*next);
        return;
    }
    // Not written: the field keeps the text and says what is wrong with it.
    const VexaAIConfig& config = card_->config();
    // Typing back to the configured endpoint clears an earlier draft and its hint.
    if (text == config.endpointURL)
        endpointDraft_.reset();
    else
        endpointDraft_ = Draft{text, config.endpointURL, config.provider};
    // The configuration did not change on this path, so the card announces nothing and the redraw
    // has to be asked for here.
    Q_EMIT viewChanged();
}

// Needs no draft, since `withModel` refuses only an unchanged text; an empty model is handed on
// too.
void VexaAdvancedSettingsUIState::editModel(const QString& text)
{
    if (!card_)
        return;
    if (const std::optional<VexaAIConfig> next =
            VexaAdvancedSettings::withModel(card_->config(), text))
        card_->chooseConfig(*next);
}
