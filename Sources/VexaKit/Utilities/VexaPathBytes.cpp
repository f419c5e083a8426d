/*
 * Carries file paths between raw bytes, QString and file URLs while keeping bytes that are no
 * UTF-8. decodeUtf8Losslessly() marks such a byte as a lone low surrogate, and
 * encodeUtf8Losslessly() turns the mark back into the byte. The URL and canonical path functions
 * are built on this pair, so the range U+DC80 to U+DCFF must mean the same in both.
 */
#include "VexaPathBytes.h"

#include <QUrl>

#include <cstdlib>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0.
int validSequence(const unsigned char* p, qsizetype left)
{
    // The first byte sets the length and the smallest code point that needs it. 0xC0 and 0xC1 are
    // refused at once, as they could only start an overlong form of an ASCII character.
    const unsigned char c = p[0];
    int length = 0;
    char32_t min = 0;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t code = c & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past Unicode's end (F4 90 80
    // 80 gives 0x110000) and encoded surrogates (ED A0 80 gives 0xD800).
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString detail::decodeUtf8Losslessly(const char* bytes, qsizetype size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    qsizetype i = 0;
    // Finds the valid prefix first, so text that is UTF-8 throughout is converted in one call.
    while (i < size) {
        const int n = validSequence(p + i, size - i);
        if (n == 0)
            break;
        i += n;
    }
    if (i == size)
        return QString::fromUtf8(bytes, size);
    QString out = QString::fromUtf8(bytes, i);
    while (i < size) {
        const int n = validSequence(p + i, size - i);
        if (n == 0) {
            // ASCII bytes are valid by themselves, so p[i] is at least 0x80 here and the mark
            // falls in U+DC80 to U+DCFF: 0xFF becomes U+DCFF.
            out.append(QChar(char16_t(0xDC00 + p[i])));
            ++i;
        } else {
            out.append(QString::fromUtf8(bytes + i, n));
            i += n;
        }
    }
    return out;
}

QByteArray detail::encodeUtf8Losslessly(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text.at(i).unicode();
        // Real pairs must be joined before the check for marks: U+10080 is stored as D800 DC80,
        // and its second half would otherwise be written as the byte 0x80.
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

QString vexaLocalFilePath(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    // The fully encoded path is plain ASCII, so toLatin1() loses nothing, and undoing the escapes
    // on bytes keeps "%FF" as 0xFF.
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString path = detail::decodeUtf8Losslessly(bytes.constData(), bytes.size());
    // A file URL with a host names a file on that host, as toLocalFile gives it.
    return url.host().isEmpty() ? path : QStringLiteral("//") + url.host() + path;
}

QUrl vexaFileUrl(const QString& path)
{
    // The text as QUrl::fromLocalFile gives it, but a byte that is no UTF-8 percent-escaped
    // (QUrl reads "%XX" as an escape already made, so a percent sign of the name is one too).
    QString escaped;
    escaped.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        const bool pair =
            c.isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate();
        // Both halves of a pair are copied together, so that the low half is not taken for a lone
        // surrogate and escaped.
        if (pair) {
            escaped += c;
            escaped += path.at(++i);
        } else if (c.isSurrogate() || c == u'%') {
            // U+DCFF becomes "%FF", and a percent sign "%25", so that a name holding "%41" is not
            // read as "A".
            escaped +=
                QString::fromLatin1(detail::encodeUtf8Losslessly(QString(c)).toPercentEncoding());
        } else {
            escaped += c;
        }
    }
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(escaped, QUrl::TolerantMode);
    return url;
}

QString vexaCanonicalPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    // Given a null buffer, realpath() allocates the result itself, which is why it is freed below.
    // Any failure, not just a missing file, gives an empty path.
    char* resolved = ::realpath(detail::encodeUtf8Losslessly(path).constData(), nullptr);
    if (!resolved)
        return {};
    const QString canonical =
        detail::decodeUtf8Losslessly(resolved, qsizetype(std::strlen(resolved)));
    std::free(resolved);
    return canonical;
}
