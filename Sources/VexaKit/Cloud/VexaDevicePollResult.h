#pragma once

#include <QString>

// The outcome of one poll of a device-code sign-in.
struct VexaDevicePollResult {
    enum class Kind { approved, pending, slowDown, denied, expired };

    Kind kind = Kind::pending;
    QString token; // the account token of `approved`; empty otherwise

    static VexaDevicePollResult approved(const QString& token) { return {Kind::approved, token}; }
    static VexaDevicePollResult pending() { return {Kind::pending, {}}; }
    static VexaDevicePollResult slowDown() { return {Kind::slowDown, {}}; }
    static VexaDevicePollResult denied() { return {Kind::denied, {}}; }
    static VexaDevicePollResult expired() { return {Kind::expired, {}}; }

    // The same case and, for `approved`, the same token.
    friend bool operator==(const VexaDevicePollResult& a, const VexaDevicePollResult& b)
    {
        return a.kind == b.kind && (a.kind != Kind::approved || a.token == b.token);
    }
};
