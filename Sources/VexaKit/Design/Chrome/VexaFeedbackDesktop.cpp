#include "VexaFeedbackDesktop.h"

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace {

QByteArray pngOf(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

} // namespace

bool VexaFeedbackService::openInBrowser(const QString& appName, const VexaAppVersion& version,
                                        VexaFeedbackKind kind, VexaLanguage language,
                                        const std::optional<QString>& baseURL)
{
    const auto url = webFeedbackURL(appName, version, kind, language, baseURL);
    return url && QDesktopServices::openUrl(*url);
}

std::optional<VexaFeedbackScreenshot> VexaFeedbackService::readScreenshotFromPasteboard()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return std::nullopt;
    QByteArray png = mime->data(QStringLiteral("image/png"));
    if (png.isEmpty()) {
        const QByteArray tiff = mime->data(QStringLiteral("image/tiff"));
        if (!tiff.isEmpty())
            png = pngOf(QImage::fromData(tiff, "TIFF"));
    }
    if (png.isEmpty() && mime->hasImage())
        png = pngOf(qvariant_cast<QImage>(mime->imageData()));
    if (png.isEmpty())
        return std::nullopt;
    return VexaFeedbackScreenshot(QUuid::createUuid(),
                                  QStringLiteral("clipboard-") +
                                      QString::number(QDateTime::currentSecsSinceEpoch()) +
                                      QStringLiteral(".png"),
                                  QStringLiteral("image/png"), png);
}
