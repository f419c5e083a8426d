#pragma once

#include "Cloud/VexaFeedbackError.h"
#include "Cloud/VexaFeedbackKind.h"
#include "Cloud/VexaFeedbackReceipt.h"
#include "Cloud/VexaFeedbackScreenshot.h"
#include "Localization/VexaLanguage.h"
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaBundle.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

class QNetworkAccessManager;

// The road by which a user's feedback reaches the maker's feedback site: the site's web form
// (opened in the browser; see Design/Chrome/VexaFeedbackDesktop.h) and an in-app multipart
// upload with up to five screenshots. Nothing is cached or retried; only the base address reads
// the environment and the user defaults.
//
// Every address built here must be an absolute http or https URL with a host, and plain http is
// accepted only for a loopback host, so that an e-mail address or a screenshot never travels
// in clear text.
namespace VexaFeedbackService {

// The built-in site (scheme and host, no path, no trailing slash) and its host name, which
// the network-failure texts name.
inline const QString defaultBaseURL = QStringLiteral("https://corvanton.com");
QString defaultHost();
inline const QString baseURLDefaultsKey = QStringLiteral("com.corvanton.feedbackBaseURL");
inline constexpr char baseURLEnvironmentVariable[] = "CORVANTON_FEEDBACK_BASE_URL";
inline constexpr qint64 maxScreenshots = 5;
inline constexpr qint64 maxScreenshotBytes = 0x500000; // 5 MiB

// The base address to use: the first of `override`, $CORVANTON_FEEDBACK_BASE_URL, the standard
// user defaults' "com.corvanton.feedbackBaseURL" and the built-in address that is not blank,
// trimmed and without slashes at either end.
QString resolvedBaseURL(const std::optional<QString>& override);

// The app name lower-cased, keeping only letters, marks and digits ("Vexa Disk 2" gives
// "vexadisk2").
QString normalizedAppSlug(const QString& appName);

// The running system: distribution, kernel version and processor, e.g.
// "Debian GNU/Linux 12 (bookworm) · Linux 6.1.0 (x86_64)".
QString currentOSDescription();

// The bundle's display name, else its name, else the process name (each trimmed); `fallback`
// (untrimmed) when all are blank. The credits account names the calling app by the same rule.
QString resolvedCurrentAppName(const VexaBundle& bundle, const QString& fallback);
// The same with the process name given.
QString resolvedCurrentAppName(const VexaBundle& bundle, const QString& processName,
                               const QString& fallback);

// The web form's address: <base>/tr/geri-bildirim for Turkish, <base>/<code>/feedback for
// every other language, with the query items type, source, os, app (when the slug is not
// empty) and version (when not empty). None when no acceptable address can be formed.
std::optional<QUrl> webFeedbackURL(const QString& appName, const VexaAppVersion& version,
                                   VexaFeedbackKind kind, VexaLanguage language,
                                   const std::optional<QString>& baseURL);

// The upload's address, <base>/api/v1/feedback; none when it is not acceptable.
std::optional<QUrl> uploadEndpoint(const std::optional<QString>& baseURL);

// A multipart/form-data body: one part per field whose value is not empty, in order, then one
// part "screenshots[]" per screenshot, then the closing boundary line.
QByteArray buildMultipartBody(const QString& boundary,
                              const QList<std::pair<QString, QString>>& fields,
                              const QList<VexaFeedbackScreenshot>& screenshots);

// Checks the input (e-mail, message length, screenshot count and sizes, address, in this order)
// and sends the upload through `session`, which must live on the calling thread. The future
// finishes with the site's receipt, or with a VexaFeedbackError as its exception; a failed
// check finishes it before anything is sent. The reply is owned by `session`: when the session
// is destroyed first, the future is cancelled.
QFuture<VexaFeedbackReceipt> submit(const QString& appName, const VexaAppVersion& version,
                                    VexaFeedbackKind kind, const QString& email,
                                    const QString& senderName, const QString& subject,
                                    const QString& message,
                                    const QList<VexaFeedbackScreenshot>& screenshots,
                                    VexaLanguage language, const std::optional<QString>& baseURL,
                                    QNetworkAccessManager& session);

} // namespace VexaFeedbackService
