/*
 * Turns credit amounts, byte counts and cap limits into text and reads typed limits back. Each
 * function works on its arguments alone and keeps nothing between calls. editableNumberText()
 * fills a cap field and parseLimitInput() reads it after editing, so what the first writes, such
 * as "12.50", must stay readable to the second.
 */
#include "UI/VexaCreditsUIFormatter.h"

#include <QLocale>
#include <cfenv>
#include <cmath>

namespace VexaCreditsUIFormatter {

namespace {

// Rounds to `digits` decimals, halves to even (the number formatter's rule).
double roundHalfEven(double value, int digits)
{
    const double scale = std::pow(10.0, digits);
    const int previous = std::fegetround();
    // nearbyint() follows the thread's rounding mode, so nearest-even is set for this one call and
    // the caller's mode is put back after it: 0.125 to two decimals goes 12.5, 12, 0.12.
    std::fesetround(FE_TONEAREST);
    const double result = std::nearbyint(value * scale) / scale;
    std::fesetround(previous);
    return result;
}

} // namespace

QString formatCredits(double credits, VexaLanguage language)
{
    double v = std::isfinite(credits) ? credits : 0.0;
    if (v < 0)
        v = 0;
    int minDigits = 0;
    int maxDigits = 0;
    if (v < 100) {
        if (std::fabs(std::round(v) - v) < 0.005) {
            maxDigits = 1;
        } else {
            minDigits = 1;
            maxDigits = 2;
        }
    }
    const QLocale locale = VexaLanguageInfo::locale(language);
    QString text = locale.toString(roundHalfEven(v, maxDigits), 'f', maxDigits);
    // Trailing zeros go until minDigits decimals are left: 3 prints as "3.0" and ends as "3", 12.5
    // goes from "12.50" to "12.5".
    if (maxDigits > minDigits) {
        const QString point = locale.decimalPoint();
        const QString zero = locale.zeroDigit();
        int drop = 0;
        while (drop < maxDigits - minDigits && text.endsWith(zero)) {
            text.chop(zero.size());
            ++drop;
        }
        if (drop == maxDigits && text.endsWith(point))
            text.chop(point.size());
    }
    if (text.isEmpty())
        return QString::number(v, 'f', 1);
    return text;
}

QString formatBytes(qint64 bytes)
{
    if (bytes <= 0)
        return {};
    const double gigabytes = double(bytes) / double(1LL << 30);
    if (gigabytes >= 1)
        return QString::number(gigabytes, 'f', 1) + QStringLiteral(" GB");
    return QString::number(double(bytes) / double(1LL << 20), 'f', 0) + QStringLiteral(" MB");
}

LimitInput parseLimitInput(const QString& text)
{
    QString cleaned = text.trimmed();
    if (cleaned.isEmpty())
        return {true, std::nullopt};
    cleaned.remove(QLatin1Char(' '));
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    // "1 000,5" arrives here as "1000.5"; "1,000.5" arrives with two points and is not valid.
    const double value = QLocale::c().toDouble(cleaned, &ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return {false, std::nullopt};
    if (value == 0)
        return {true, std::nullopt};
    return {true, value};
}

QString editableNumberText(std::optional<double> value)
{
    if (!value || !(*value > 0) || !std::isfinite(*value))
        return {};
    const double v = *value;
    const double whole = std::round(v);
    // The upper bound keeps the cast to qint64 in range.
    if (std::fabs(whole - v) < 0.005 && whole < 9.2e18)
        return QString::number(qint64(whole));
    return QString::number(v, 'f', 2);
}

} // namespace VexaCreditsUIFormatter
