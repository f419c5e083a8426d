#include "VexaNumberText.h"

#include <QRegularExpression>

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

QString vexaKeepFiguresWhole(const QString& text)
{
    // Optionally the figure's label, a word with a letter in it (maybe ending in ":") that
    // starts the text or follows a space, and one space; then a number or a pair of numbers
    // ("0/0"; not the end of a name such as "disk4"), one space, and a unit: letters (or a per
    // cent or degree sign first), with at most one "/" and letters after it, ending the word.
    static const QRegularExpression figure(
        QStringLiteral(R"((?:(?<!\S)([\p{L}\d]*\p{L}[\p{L}\d]*:?) )?)"
                       R"((?<![\p{L}\d.,])(\d+(?:[.,]\d+)?(?:/\d+(?:[.,]\d+)?)?) )"
                       R"(([%\x{00B0}]?\p{L}*(?:/\p{L}+)?)(?=$|[\s.,;:!?)\x{00B7}]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString result;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = figure.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString unit = match.captured(3);
        if (unit.isEmpty())
            continue;
        result += QStringView(text).mid(from, match.capturedStart(0) - from);
        // No-break spaces after the label and before the unit; a word joiner after its "/".
        if (match.hasCaptured(1) && !match.captured(1).isEmpty())
            result += match.captured(1) + QChar(0x00A0);
        result += match.captured(2) + QChar(0x00A0) +
                  QString(unit).replace(QLatin1Char('/'), QStringLiteral("/\u2060"));
        from = match.capturedEnd(0);
    }
    result += QStringView(text).mid(from);
    return result;
}
