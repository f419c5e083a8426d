#pragma once

#include <QtGlobal>
#include <cmath>
#include <limits>
#include <optional>

// Arithmetic on amounts in micros (1,000,000 to the US dollar) that never overflows: results
// beyond the signed 64-bit range stop at its ends.
namespace detail {

inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// `amount` × `scale` rounded to the nearest whole number, halves away from zero, raised to 0
// when negative and held at the largest 64-bit value when above it. None when the amount is
// not finite.
inline std::optional<qint64> nonNegativeMicros(double amount, double scale)
{
    if (!std::isfinite(amount))
        return std::nullopt;
    const double rounded = std::round(amount * scale);
    if (std::isnan(rounded) || rounded <= 0)
        return 0;
    // 2^63 is the first double beyond the range.
    if (rounded >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    return qint64(rounded);
}

} // namespace detail
