#pragma once

#include "Utilities/VexaBundle.h"
#include "Utilities/VexaVersionPolicy.h"

#include <QString>
#include <optional>

// The version pair an app shows and logs: the marketing version and the build number from its
// bundle's Info.plist.
struct VexaAppVersion {
    QString shortVersion; // e.g. 1.4.2
    QString buildNumber;  // e.g. 57

    VexaAppVersion() = default;
    VexaAppVersion(const QString& shortVersion, const QString& buildNumber)
        : shortVersion(shortVersion), buildNumber(buildNumber)
    {
    }

    // The bundle's CFBundleShortVersionString and CFBundleVersion, each trimmed; a value that is
    // missing, not a string or blank gives the fallback (unchanged). Reads the bundle each call.
    static VexaAppVersion current(const VexaBundle& bundle, const QString& fallbackVersion,
                                  const QString& fallbackBuild);
    // The running program's bundle with the fallbacks "1.0.0" and "100".
    static VexaAppVersion current();

    QString tag() const { return QStringLiteral("v") + shortVersion; }
    // "v1.4.2 (57)".
    QString detailedDisplay() const
    {
        return QStringLiteral("v") + shortVersion + QStringLiteral(" (") + buildNumber +
               QLatin1Char(')');
    }
    std::optional<VexaSemVer> semVer() const { return VexaSemVer::parsing(shortVersion); }

    friend bool operator==(const VexaAppVersion&, const VexaAppVersion&) = default;
};
