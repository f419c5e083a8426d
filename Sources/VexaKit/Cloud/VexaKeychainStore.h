#pragma once

#include "Utilities/VexaError.h"

#include <QString>
#include <optional>

// Small text secrets in the user's keyring, one item per (service, account) pair.
//
// On Linux the keyring is the Secret Service of the desktop session (gnome-keyring, KWallet)
// reached over the session bus through libsecret. Items go to the default collection (the login
// keyring, which the session unlocks at login); their attributes are "service" and "account",
// their label is the service. There is never a plain-file fallback: without a Secret Service
// nothing is stored and saving fails.
namespace VexaKeychainStore {

// Stores the secret, replacing any earlier item of the pair. The earlier secret stays in place
// when the new one cannot be stored. Throws VexaKeychainError when the keyring refuses.
void save(const QString& secret, const QString& service, const QString& account);
// The secret, or none: no item, a locked keyring, no Secret Service, or bytes that are not
// UTF-8. Never asks the user anything.
std::optional<QString> load(const QString& service, const QString& account);
// Whether an item exists, also one in a locked keyring. Never asks the user anything.
bool exists(const QString& service, const QString& account);
// Deletes the pair's items if there are any; reports nothing.
void deleteItem(const QString& service, const QString& account);

} // namespace VexaKeychainStore

// The keyring's refusal: its error domain and code, and its message.
class VexaKeychainError : public VexaError {
public:
    VexaKeychainError(const QString& domain, int code, const QString& message)
        : domain_(domain), code_(code), message_(message)
    {
    }
    QString domain() const { return domain_; }
    int code() const { return code_; }
    QString localizedDescription() const override;

private:
    QString domain_;
    int code_;
    QString message_;
};
