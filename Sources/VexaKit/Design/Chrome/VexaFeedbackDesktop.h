#pragma once

#include "Cloud/VexaFeedbackService.h"

#include <optional>

// The feedback service's desktop side: the browser and the clipboard. Call from the GUI thread.
namespace VexaFeedbackService {

// Opens webFeedbackURL(...) with the desktop's URL handler; false when no address can be
// formed or no handler could be started.
bool openInBrowser(const QString& appName, const VexaAppVersion& version, VexaFeedbackKind kind,
                   VexaLanguage language, const std::optional<QString>& baseURL);

// An image on the clipboard as PNG: PNG data as it is, else TIFF data converted, else any
// image the clipboard offers converted. Named "clipboard-<seconds since 1970>.png" with a new
// id; none when the clipboard holds no image that converts. Sizes are not checked here.
std::optional<VexaFeedbackScreenshot> readScreenshotFromPasteboard();

} // namespace VexaFeedbackService
