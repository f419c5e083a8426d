#include "VexaShownText.h"

QByteArray detail::encodeUtf8Losslessly(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            u = QChar::surrogateToUcs4(char16_t(u), text.at(++i).unicode());
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            bytes += char(u - 0xDC00);
            continue;
        }
        if (u < 0x80) {
            bytes += char(u);
        } else if (u < 0x800) {
            bytes += char(0xC0 | (u >> 6));
            bytes += char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            bytes += char(0xE0 | (u >> 12));
            bytes += char(0x80 | ((u >> 6) & 0x3F));
            bytes += char(0x80 | (u & 0x3F));
        } else {
            bytes += char(0xF0 | (u >> 18));
            bytes += char(0x80 | ((u >> 12) & 0x3F));
            bytes += char(0x80 | ((u >> 6) & 0x3F));
            bytes += char(0x80 | (u & 0x3F));
        }
    }
    return bytes;
}

QString vexaShownText(const QString& text)
{
    const QByteArray bytes = detail::encodeUtf8Losslessly(text);
    const std::string shown = vexa::shownText(std::string_view(bytes.constData(), bytes.size()));
    return QString::fromUtf8(shown.data(), qsizetype(shown.size()));
}
