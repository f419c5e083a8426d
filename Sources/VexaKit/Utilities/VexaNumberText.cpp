#include "VexaNumberText.h"

#include <algorithm>
#include <charconv>

QString vexaFixed(double value, int decimals)
{
    const int precision = std::clamp(decimals, 0, 100);
    // The largest double has 309 whole digits; with a sign, a dot and 100 decimals this fits.
    char text[420];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    if (error != std::errc())
        return QString();
    return QString::fromLatin1(text, end - text);
}
