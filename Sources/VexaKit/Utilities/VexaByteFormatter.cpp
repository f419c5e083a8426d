/*
 * Turns byte counts, rates and durations into short text and quotes text for a spreadsheet. The
 * number formatters first bring negative or NaN input to a usable value, then choose the unit or
 * layout by size. The functions share no state and can be called in any order.
 */
#include "VexaByteFormatter.h"

#include "VexaNumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Fractions go through vexaFixed: a dot as separator everywhere and printf's rounding.

namespace VexaByteFormatter {

QString format(qint64 bytes)
{
    const qint64 n = bytes < 0 ? 0 : bytes;
    const double value = static_cast<double>(n);
    if (n <= 999)
        return QString::number(n) + QStringLiteral(" B");
    // The limits are decimal: 1'500 gives "1.5 KB" and 2'500'000'000 gives "2.50 GB".
    if (n <= 999'999)
        return vexaFixed(value / 1e3, 1) + QStringLiteral(" KB");
    if (n <= 999'999'999)
        return vexaFixed(value / 1e6, 1) + QStringLiteral(" MB");
    if (n <= 999'999'999'999)
        return vexaFixed(value / 1e9, 2) + QStringLiteral(" GB");
    return vexaFixed(value / 1e12, 2) + QStringLiteral(" TB");
}

QString formatRate(double bytesPerSecond)
{
    const double r = (std::isnan(bytesPerSecond) || bytesPerSecond < 0) ? 0.0 : bytesPerSecond;
    if (r < 1e3)
        return QString::number(static_cast<qint64>(std::round(r))) + QStringLiteral(" B/s");
    if (r < 1e6)
        return vexaFixed(r / 1e3, 1) + QStringLiteral(" KB/s");
    if (r < 1e9)
        return vexaFixed(r / 1e6, 1) + QStringLiteral(" MB/s");
    return vexaFixed(r / 1e9, 2) + QStringLiteral(" GB/s");
}

QString formatDuration(double seconds)
{
    // Not a number counts as 0; values beyond the 64-bit range are held at its ends.
    double rounded = std::isnan(seconds) ? 0.0 : std::round(seconds);
    // Just under 2^63 (about 9.223e18), so the cast below stays in range even for infinity.
    constexpr double limit = 9.2e18;
    rounded = std::clamp(rounded, -limit, limit);
    const qint64 t = static_cast<qint64>(rounded);
    const qint64 whole = t < 0 ? 0 : t;
    const qint64 hours = whole / 3600;
    const qint64 minutes = (whole - hours * 3600) / 60;
    const qint64 secs = whole % 60;
    // Rounding came first, so 3599.6 is already 3600 and shows as "1:00:00"; 3725 gives "1:02:05".
    // Negative values show as "00:00".
    if (t < 3600)
        return QString::asprintf("%02lld:%02lld", minutes, secs);
    return QString::asprintf("%lld:%02lld:%02lld", hours, minutes, secs);
}

double savingsPercent(qint64 original, qint64 optimized)
{
    if (original <= 0)
        return 0.0;
    // Converting before subtracting avoids integer overflow; 200 reduced to 150 gives 25.
    return (static_cast<double>(original) - static_cast<double>(optimized)) /
           static_cast<double>(original) * 100.0;
}

QString csvSafeField(const QString& text)
{
    QString field = text;
    if (!field.isEmpty()) {
        const QChar first = field.front();
        // These first characters can start a formula; a leading apostrophe makes the field plain
        // text, so -5 becomes "'-5" with its quotes.
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r')
            field.prepend(u'\'');
    }
    // Inner quotes are doubled before the outer pair is added, so they cannot end the field early.
    field.replace(u'"', QStringLiteral("\"\""));
    return u'"' + field + u'"';
}

} // namespace VexaByteFormatter
