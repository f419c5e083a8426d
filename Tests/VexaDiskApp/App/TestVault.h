#pragma once

// An encrypted vault for the app's end-to-end tests: a LUKS2 container made with the system's
// cryptsetup.

#include "VexaTestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace vexa::test::app {

inline const QString cryptsetup = QStringLiteral("/usr/sbin/cryptsetup");

// Makes `path` a LUKS2 container of 20 MiB opened by `passphrase`, quick to try (a cheap key
// derivation).
inline ::testing::AssertionResult makeVault(const QString& path, const QByteArray& passphrase)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(20 * 1024 * 1024))
        return ::testing::AssertionFailure() << "cannot make " << path.toStdString();
    file.close();
    const vexa::test::CommandResult made = vexa::test::run(
        cryptsetup,
        {QStringLiteral("luksFormat"), QStringLiteral("--type"), QStringLiteral("luks2"),
         QStringLiteral("--pbkdf"), QStringLiteral("pbkdf2"),
         QStringLiteral("--pbkdf-force-iterations"), QStringLiteral("1000"),
         QStringLiteral("--batch-mode"), QStringLiteral("--key-file"), QStringLiteral("-"), path},
        passphrase);
    if (!made.ok())
        return ::testing::AssertionFailure() << made.err.toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace vexa::test::app
