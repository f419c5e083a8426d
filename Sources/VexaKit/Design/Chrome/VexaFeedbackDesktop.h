#pragma once

#include "Cloud/VexaFeedbackService.h"

#include <QUrl>
#include <optional>

// The feedback service's desktop side: the browser and the clipboard. Call from the GUI thread.
namespace VexaFeedbackService {

// How handing an address to the browser went.
enum class BrowserOpen {
    opened,
    // No address could be formed: nothing was tried, nothing is said.
    noAddress,
    // The desktop's URL handler could not be started.
    failed,
    // Handed over while running as root: the handler starts, but web browsers refuse to run as
    // root and end at once, which the handler does not report back. Told as a failure.
    refusedAsRoot,
};

// Opens webFeedbackURL(...) with the desktop's URL handler (`asRoot`: whether this process
// runs as root, where no browser starts).
BrowserOpen openInBrowser(const QString& appName, const VexaAppVersion& version,
                          VexaFeedbackKind kind, VexaLanguage language,
                          const std::optional<QString>& baseURL, bool asRoot);
bool runsAsRoot();

// An image on the clipboard as PNG: PNG data as it is, else TIFF data converted, else any
// image the clipboard offers converted. Named "clipboard-<seconds since 1970>.png" with a new
// id; none when the clipboard holds no image that converts. Sizes are not checked here.
std::optional<VexaFeedbackScreenshot> readScreenshotFromPasteboard();

} // namespace VexaFeedbackService
