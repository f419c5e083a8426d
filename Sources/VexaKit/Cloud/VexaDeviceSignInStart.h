#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <optional>

// The gateway's answer that starts a device-code sign-in: the code this device polls with, the
// short code the user types, where to type it, how long the codes live and how often to poll
// (both in seconds). Every key is required.
struct VexaDeviceSignInStart {
    QString deviceCode;
    QString userCode;
    QString verificationURI;
    QString verificationURIComplete;
    qint64 expiresIn = 0;
    qint64 interval = 0;

    QJsonObject toJson() const;
    static std::optional<VexaDeviceSignInStart> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaDeviceSignInStart&, const VexaDeviceSignInStart&) = default;
};
