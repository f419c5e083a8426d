/*
 * Builds image URLs for tinted symbols and answers the requests that such URLs lead to. url()
 * writes the name and colour, parseId() takes them apart again, and requestImage() settles the
 * pixel size before VexaSymbols::image() draws. The provider keeps no state of its own between
 * requests.
 */
#include "VexaSymbolImageProvider.h"

#include "VexaSymbolRegistry.h"

#include <QUrlQuery>

VexaSymbolImageProvider::VexaSymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QUrl VexaSymbolImageProvider::url(const QString& name, const QColor& color)
{
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(QLatin1String(providerId));
    url.setPath(QLatin1Char('/') + name);
    QUrlQuery query;
    // HexArgb gives "#ffff0000" for opaque red; mid(1) drops the '#', leaving "ffff0000" for the
    // query.
    query.addQueryItem(QStringLiteral("color"), color.name(QColor::HexArgb).mid(1));
    url.setQuery(query);
    return url;
}

std::pair<QString, QColor> VexaSymbolImageProvider::parseId(const QString& id)
{
    const qsizetype mark = id.indexOf(QLatin1Char('?'));
    const QString name = QUrl::fromPercentEncoding(id.left(mark < 0 ? id.size() : mark).toUtf8());
    QColor tint(Qt::black);
    if (mark >= 0) {
        const QUrlQuery query(id.mid(mark + 1));
        QString value = query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded);
        if (value.startsWith(QLatin1Char('#')))
            value.remove(0, 1);
        const QColor parsed = QColor::fromString(QLatin1Char('#') + value);
        // Missing or unreadable colour text keeps the black set above.
        if (!value.isEmpty() && parsed.isValid())
            tint = parsed;
    }
    return {name, tint};
}

QImage VexaSymbolImageProvider::requestImage(const QString& id, QSize* size,
                                             const QSize& requestedSize)
{
    const auto [name, tint] = parseId(id);
    QSize pixels = requestedSize;
    // A side of zero or less counts as not asked for. If one side is given, the other copies it,
    // so 32 by 0 becomes 32 by 32.
    if (pixels.width() <= 0 && pixels.height() <= 0)
        pixels = QSize(defaultPixels, defaultPixels);
    else if (pixels.width() <= 0)
        pixels.setWidth(pixels.height());
    else if (pixels.height() <= 0)
        pixels.setHeight(pixels.width());
    const QImage image = VexaSymbols::image(name, pixels, tint);
    if (size)
        *size = image.size();
    return image;
}
