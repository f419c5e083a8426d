#pragma once

#include "Engine/EncryptedVaultEngine.h"
#include "Localization/VexaLanguage.h"
#include "Models/DiskVaultSpec.h"

#include <QList>
#include <QString>
#include <optional>

// What the vaults screen decides: when a vault may be created, and the four image utilities.
// The passphrases are passed in only to be judged; nothing here keeps them.
namespace VaultsPresenter {

inline constexpr int minimumPassphraseLength = 6;
// The sizes the size field takes, in whole gigabytes (the stepper's range).
inline constexpr int smallestVaultSizeGB = 1;
inline constexpr int largestVaultSizeGB = 2048;

// The size field's text as a size: whole gigabytes in ASCII digits (spaces around allowed)
// within the range; anything else (a fraction, a sign, a separator, 0, too large) is none.
std::optional<int> vaultSizeFromText(const QString& text);
// The range under the field: "1–2048 GB".
QString vaultSizeRangeText(VexaLanguage language);
// What the form says below the container type before Create, empty when there is nothing to say:
// a sparse vault stays sparse only when the image tool can format it through device-mapper,
// which needs root (`madeAsRoot`) and a kernel that offers it (`hasDeviceMapper`); else it is
// encrypted in place, which writes every block, so it takes its whole size (`sizeGB`) on the
// disk at once, as a fixed one does. Why is told: no device-mapper, else no root.
QString allocationNote(DiskVaultType type, int sizeGB, bool madeAsRoot, bool hasDeviceMapper,
                       VexaLanguage language);
// The line shown while a vault or image operation runs.
QString busyText(VexaLanguage language);
// The same while a vault is made: the step it is at, once the tool has named one.
QString busyText(std::optional<VaultCreatePhase> phase, VexaLanguage language);

// The length of a text in user-perceived characters (grapheme clusters): a flag, an emoji with
// a skin tone or a letter with combining marks counts as one.
int perceivedLength(const QString& text);
// Create is enabled when the passphrase has at least six user-perceived characters, the
// confirmation is the same text exactly (case matters, nothing trimmed), and no vault or image
// operation runs.
bool canCreateVault(const QString& passphrase, const QString& confirmation, bool isRunningVaultOp);

// The placeholders of the empty passphrase fields, in words: the rule Create waits for, and
// what the second field wants. An empty field must not look filled.
QString passphrasePlaceholder(VexaLanguage language);
QString confirmationPlaceholder(VexaLanguage language);

// Unlock is enabled when a passphrase was typed (of any length: the image judges it) and no vault
// or image operation runs.
bool canUnlockVault(const QString& passphrase, bool isRunningVaultOp);
// The passphrase sheet's error line: empty until a passphrase opened nothing.
QString unlockErrorText(bool rejected, VexaLanguage language);

struct UtilityButton {
    QString action; // the word runImageUtility takes
    QString symbol;
    QString text;
    bool isEnabled = true;
    bool operator==(const UtilityButton&) const = default;
};
// A utility can be started only while no vault or image operation runs (the view model takes
// one at a time): the buttons show that instead of dropping the click.
bool canRunImageUtility(bool isRunningVaultOp);
// Mount, verify, compact and compress, in this order, enabled by canRunImageUtility().
QList<UtilityButton> utilityButtons(VexaLanguage language, bool isRunningVaultOp = false);

struct Choice {
    QString value; // the raw value the view model takes
    QString text;
    bool operator==(const Choice&) const = default;
};
// The container types (named in `language`) and the ciphers (the same in every language), in
// the order of their cases.
QList<Choice> containerTypeChoices(VexaLanguage language);
QList<Choice> encryptionChoices();

} // namespace VaultsPresenter
