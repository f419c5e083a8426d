/*
 * Keeps track of shown prompts as one map in user defaults. The ledger caches nothing: a query
 * reads the map afresh, and a change to an entry reads it, edits the copy and writes the whole map
 * back. That is why the lock is held from the read through the write; released in between, one
 * thread's entry could be overwritten by another's older copy.
 */
#include "VexaPermissionPromptLedger.h"

#include "Utilities/VexaUserDefaults.h"

#include <QMutexLocker>
#include <QVariantMap>

namespace {

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return true;
    default:
        return false;
    }
}

// One value that is not a number discards the whole map, so every identifier then reads as not yet
// prompted.
QVariantMap readRecord(const VexaUserDefaults& defaults, const QString& key)
{
    const QVariant stored = defaults.value(key);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap record = stored.toMap();
    for (const QVariant& value : record)
        if (!isNumber(value))
            return {};
    return record;
}

double secondsSince1970(const QDateTime& at)
{
    // Dividing by 1000.0 keeps the milliseconds as a fraction: 1500 ms becomes 1.5.
    return double(at.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

VexaPermissionPromptLedger::VexaPermissionPromptLedger(const QString& storageKey,
                                                       VexaUserDefaults& defaults)
    : defaults_(defaults), storageKey_(storageKey)
{
}

bool VexaPermissionPromptLedger::hasPrompted(const QString& identifier) const
{
    QMutexLocker locker(&lock_);
    return readRecord(defaults_, storageKey_).contains(identifier);
}

void VexaPermissionPromptLedger::markPrompted(const QString& identifier, const QDateTime& at)
{
    QMutexLocker locker(&lock_);
    QVariantMap record = readRecord(defaults_, storageKey_);
    // An identifier already present gets the new moment, whereas claimOneTimePrompt keeps the
    // first one.
    record.insert(identifier, secondsSince1970(at));
    defaults_.setValue(storageKey_, record);
}

bool VexaPermissionPromptLedger::claimOneTimePrompt(const QString& identifier, const QDateTime& at)
{
    QMutexLocker locker(&lock_);
    QVariantMap record = readRecord(defaults_, storageKey_);
    if (record.contains(identifier))
        return false;
    record.insert(identifier, secondsSince1970(at));
    defaults_.setValue(storageKey_, record);
    return true;
}

void VexaPermissionPromptLedger::reset(const QString& identifier)
{
    QMutexLocker locker(&lock_);
    QVariantMap record = readRecord(defaults_, storageKey_);
    record.remove(identifier);
    // Written back even when the identifier was absent, so a malformed record becomes an empty map
    // here.
    defaults_.setValue(storageKey_, record);
}

void VexaPermissionPromptLedger::resetAll()
{
    QMutexLocker locker(&lock_);
    defaults_.removeValue(storageKey_);
}
