#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>

class VexaUserDefaults;

// A persistent record of the one-time prompts already shown: one dictionary under `storageKey`
// in a user-defaults store, from prompt identifier to the moment it was shown (seconds since
// 1970). A record of the wrong type reads as empty and is replaced at the next write.
//
// Every operation runs inside the ledger's lock, so claimOneTimePrompt is atomic within one
// ledger; two ledgers on the same key share only what the store guarantees.
class VexaPermissionPromptLedger {
public:
    // The store must outlive the ledger.
    VexaPermissionPromptLedger(const QString& storageKey, VexaUserDefaults& defaults);

    bool hasPrompted(const QString& identifier) const;
    void markPrompted(const QString& identifier,
                      const QDateTime& at = QDateTime::currentDateTimeUtc());
    // True (and the moment stored) the first time; false, writing nothing, afterwards.
    bool claimOneTimePrompt(const QString& identifier,
                            const QDateTime& at = QDateTime::currentDateTimeUtc());
    void reset(const QString& identifier);
    void resetAll();

    QString storageKey() const { return storageKey_; }

private:
    VexaUserDefaults& defaults_;
    const QString storageKey_;
    mutable QMutex lock_;
};
