/*
 * Builds the version pair from a bundle's Info.plist, choosing the fallback for each half
 * separately: a bundle with version 1.4.2 but no build gives "1.4.2" with the fallback build.
 */
#include "VexaAppVersion.h"

namespace {

QString infoTextOr(const VexaBundle& bundle, const QString& key, const QString& fallback)
{
    const auto value = bundle.infoString(key);
    if (!value)
        return fallback;
    const QString trimmed = value->trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

} // namespace

VexaAppVersion VexaAppVersion::current(const VexaBundle& bundle, const QString& fallbackVersion,
                                       const QString& fallbackBuild)
{
    return VexaAppVersion(
        infoTextOr(bundle, QStringLiteral("CFBundleShortVersionString"), fallbackVersion),
        infoTextOr(bundle, QStringLiteral("CFBundleVersion"), fallbackBuild));
}

VexaAppVersion VexaAppVersion::current()
{
    // Outside a bundle main() has no path and so no values, which makes both fallbacks apply.
    return current(VexaBundle::main(), QStringLiteral("1.0.0"), QStringLiteral("100"));
}
