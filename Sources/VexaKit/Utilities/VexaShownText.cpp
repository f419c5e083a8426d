/*
 * Converts a Qt string to bytes, escapes them by the shared rule and converts back.
 */
#include "VexaShownText.h"

QString vexaShownText(const QString& text)
{
    const QByteArray bytes = detail::encodeUtf8Losslessly(text);
    const std::string shown = vexa::shownText(std::string_view(bytes.constData(), bytes.size()));
    return QString::fromUtf8(shown.data(), qsizetype(shown.size()));
}
