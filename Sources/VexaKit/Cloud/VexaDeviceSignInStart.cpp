/*
 * Converts the start of a device sign-in to and from JSON. Both directions spell out the same six
 * keys, so a key renamed in one has to be renamed in the other.
 */
#include "Cloud/VexaDeviceSignInStart.h"

#include "Suite/VexaSuiteJson.h"

QJsonObject VexaDeviceSignInStart::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("device_code"), deviceCode);
    w.set(QStringLiteral("user_code"), userCode);
    w.set(QStringLiteral("verification_uri"), verificationURI);
    w.set(QStringLiteral("verification_uri_complete"), verificationURIComplete);
    w.set(QStringLiteral("expires_in"), expiresIn);
    w.set(QStringLiteral("interval"), interval);
    return w.object();
}

std::optional<VexaDeviceSignInStart> VexaDeviceSignInStart::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaDeviceSignInStart s;
    s.deviceCode = r.string(QStringLiteral("device_code"));
    s.userCode = r.string(QStringLiteral("user_code"));
    s.verificationURI = r.string(QStringLiteral("verification_uri"));
    s.verificationURIComplete = r.string(QStringLiteral("verification_uri_complete"));
    s.expiresIn = r.integer(QStringLiteral("expires_in"));
    s.interval = r.integer(QStringLiteral("interval"));
    // Asked once after all the reads, so a single failed key discards the whole record and no
    // half-filled one gets out.
    if (!r.ok())
        return std::nullopt;
    return s;
}
