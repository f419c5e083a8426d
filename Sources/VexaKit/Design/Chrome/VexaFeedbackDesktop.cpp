/*
 * Hands the feedback form's address to the desktop's URL handler and turns clipboard images into
 * PNG screenshots. Nothing is kept between calls, and failure comes back in the return value, as
 * an enum case or an empty optional. The clipboard reader tries its formats in turn on one byte
 * array, where empty means "nothing usable yet".
 */
#include "VexaFeedbackDesktop.h"

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <unistd.h>

namespace {

// A null image and a failed encode both give empty bytes, so one isEmpty check covers either.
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

VexaFeedbackService::BrowserOpen
VexaFeedbackService::openInBrowser(const QString& appName, const VexaAppVersion& version,
                                   VexaFeedbackKind kind, VexaLanguage language,
                                   const std::optional<QString>& baseURL, bool asRoot)
{
    const auto url = webFeedbackURL(appName, version, kind, language, baseURL);
    if (!url)
        return BrowserOpen::noAddress;
    // Tried as root too: a desktop whose browser does run as root still opens the form.
    if (!QDesktopServices::openUrl(*url))
        return BrowserOpen::failed;
    // Reached only after the handler took the address, so a failed start reports failed even when
    // asRoot is true.
    return asRoot ? BrowserOpen::refusedAsRoot : BrowserOpen::opened;
}

bool VexaFeedbackService::runsAsRoot()
{
    return ::geteuid() == 0;
}

std::optional<VexaFeedbackScreenshot> VexaFeedbackService::readScreenshotFromPasteboard()
{
    // The clipboard owns this object, so it must not be deleted or kept after returning.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return std::nullopt;
    QByteArray png = mime->data(QStringLiteral("image/png"));
    if (png.isEmpty()) {
        const QByteArray tiff = mime->data(QStringLiteral("image/tiff"));
        if (!tiff.isEmpty())
            png = pngOf(QImage::fromData(tiff, "TIFF"));
    }
    // Also reached when TIFF data was present but did not decode.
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
