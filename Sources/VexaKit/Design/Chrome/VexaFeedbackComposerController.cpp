/*
 * Holds the state behind a feedback form: the typed fields, the attached screenshots, the single
 * running upload and the receipt that ends it. Pasted and chosen images both pass through
 * appendScreenshot and become visible when publishScreenshots refills the row model.
 * submitFeedback hands the fields to VexaFeedbackService, and the future's outcome comes back as a
 * receipt or an error message. The view follows uiState, which is computed from the receipt and
 * the submitting flag, while labels are resolved in the current language on each read.
 */
#include "VexaFeedbackComposerController.h"

#include "Design/Chrome/VexaFeedbackDesktop.h"
#include "Design/Emblems/VexaAppIdentity.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaNetworkSession.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPainterPath>

namespace {

// Must match the keys of the row maps that publishScreenshots builds; a role added here needs its
// value filled in there.
const QByteArrayList screenshotRoles{"key", "size", "thumbnail"};
// A tile's picture is 112 by 68 points; the thumbnail is drawn at twice that.
const QSize thumbnailPixels(224, 136);

// Returns no value both when no dialog can be shown and when the user cancels, so the caller has
// one case to handle and leaves the list as it is.
std::optional<QStringList> chooseWithDialog()
{
    // A file dialog is a widget: a host without a widgets application has none to show.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qWarning("VexaFeedbackComposerController: choosing files needs a QApplication");
        return std::nullopt;
    }
    // Each extension is listed in lower and upper case because name filters can be case-sensitive
    // on Linux.
    const QStringList files = QFileDialog::getOpenFileNames(
        nullptr, QString(), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif *.PNG *.JPG *.JPEG *.WEBP *.GIF)"));
    // Qt reports a canceled dialog as an empty list.
    if (files.isEmpty())
        return std::nullopt;
    return files;
}

} // namespace

// Changes to the submitting flag and the receipt are forwarded signal to signal; the language, the
// other input, emits uiStateChanged itself in setLanguage.
VexaFeedbackComposerController::VexaFeedbackComposerController(QObject* parent)
    : QObject(parent), screenshots_(screenshotRoles)
{
    // The state is derived from these three.
    connect(this, &VexaFeedbackComposerController::isSubmittingChanged, this,
            &VexaFeedbackComposerController::uiStateChanged);
    connect(this, &VexaFeedbackComposerController::receiptChanged, this,
            &VexaFeedbackComposerController::uiStateChanged);
}

// The equality check, repeated in the setters below, keeps a view that writes a value straight
// back from setting off a loop of change signals.
void VexaFeedbackComposerController::setAppName(const QString& appName)
{
    if (appName == appName_)
        return;
    appName_ = appName;
    Q_EMIT inputsChanged();
}

void VexaFeedbackComposerController::setShortVersion(const QString& shortVersion)
{
    if (shortVersion == version_.shortVersion)
        return;
    version_.shortVersion = shortVersion;
    Q_EMIT inputsChanged();
}

void VexaFeedbackComposerController::setBuildNumber(const QString& buildNumber)
{
    if (buildNumber == version_.buildNumber)
        return;
    version_.buildNumber = buildNumber;
    Q_EMIT inputsChanged();
}

QString VexaFeedbackComposerController::languageCode() const
{
    return rawValue(language_);
}

// Unlike VexaChrome::languageOf, an unknown code does not fall back to English: the current
// language stays and no signal is sent.
void VexaFeedbackComposerController::setLanguageCode(const QString& code)
{
    if (const auto language = VexaLanguageInfo::fromRawValue(code))
        setLanguage(*language);
}

void VexaFeedbackComposerController::setLanguage(VexaLanguage language)
{
    if (language == language_)
        return;
    language_ = language;
    Q_EMIT inputsChanged();
    Q_EMIT uiStateChanged(); // the Send label
}

void VexaFeedbackComposerController::setBaseURL(const QString& baseURL)
{
    if (baseURL == baseURL_)
        return;
    baseURL_ = baseURL;
    Q_EMIT inputsChanged();
}

// Passing null goes back to the shared session, which submitFeedback picks when none is set. An
// upload already started keeps the session it was given.
void VexaFeedbackComposerController::setSession(QNetworkAccessManager* session)
{
    session_ = session;
}

// Replaces the file dialog, for a host without widgets for example. An empty function brings the
// dialog back; a chooser that returns no value counts as canceled.
void VexaFeedbackComposerController::setFileChooser(FileChooser chooser)
{
    fileChooser_ = std::move(chooser);
}

void VexaFeedbackComposerController::setEmail(const QString& email)
{
    if (email == email_)
        return;
    email_ = email;
    Q_EMIT emailChanged();
}

void VexaFeedbackComposerController::setSenderName(const QString& senderName)
{
    if (senderName == senderName_)
        return;
    senderName_ = senderName;
    Q_EMIT senderNameChanged();
}

void VexaFeedbackComposerController::setSubject(const QString& subject)
{
    if (subject == subject_)
        return;
    subject_ = subject;
    Q_EMIT subjectChanged();
}

void VexaFeedbackComposerController::setMessage(const QString& message)
{
    if (message == message_)
        return;
    message_ = message;
    Q_EMIT messageChanged();
}

QString VexaFeedbackComposerController::text(const QString& en, const QString& tr) const
{
    return vexaText(en, tr, {}, language_);
}

// Empty until a receipt exists. With the code AB12 the English text is "Reference: AB12".
QString VexaFeedbackComposerController::receiptReference() const
{
    if (!receipt_)
        return {};
    return text(QStringLiteral("Reference"), QStringLiteral("Takip Kodu")) + QStringLiteral(": ") +
           receipt_->referenceCode;
}

QString VexaFeedbackComposerController::receiptMessage() const
{
    return receipt_ ? receipt_->message : QString();
}

// Empty when nothing was attached, so no line reading zero appears; two attachments give "📷 2".
QString VexaFeedbackComposerController::receiptAttachments() const
{
    if (!receipt_ || receipt_->attachmentsCount < 1)
        return {};
    return QStringLiteral("📷 ") + QString::number(receipt_->attachmentsCount);
}

// The receipt is tested first and wins over the submitting flag, so clearing it is what leads back
// from "received" to the form.
QString VexaFeedbackComposerController::uiState() const
{
    if (receipt_)
        return QStringLiteral("received");
    return isSubmitting_ ? QStringLiteral("sending") : QStringLiteral("composing");
}

// The raw value under "kind" is what the view hands back to chooseKind, which parses it again; the
// title is only for display and changes with the language.
QVariantList VexaFeedbackComposerController::kinds() const
{
    QVariantList list;
    for (const VexaFeedbackKind kind : allCases<VexaFeedbackKind>()) {
        list.append(
            QVariantMap{{QStringLiteral("kind"), rawValue(kind)},
                        {QStringLiteral("title"), VexaFeedbackKinds::title(kind, language_)},
                        {QStringLiteral("symbol"), VexaFeedbackKinds::symbolName(kind)}});
    }
    return list;
}

// An empty string tells the view that the app's name resolves to no known identity.
QString VexaFeedbackComposerController::brandIdentity() const
{
    const auto identity = VexaAppIdentities::resolve(appName_);
    return identity ? rawValue(*identity) : QString();
}

bool VexaFeedbackComposerController::rightToLeft() const
{
    return VexaLanguageInfo::isRTL(language_);
}

QString VexaFeedbackComposerController::headerTitle() const
{
    return text(QStringLiteral("We continuously improve our programs by listening to you"),
                QStringLiteral("Sizi dinleyerek programlarımızı sürekli geliştiriyoruz"));
}

// Both sentences are put together before text() picks one, because the app's name stands in the
// middle of the English sentence but opens the Turkish one.
QString VexaFeedbackComposerController::headerSubtitle() const
{
    return text(QStringLiteral("Spotted a bug in ") + appName_ +
                    QStringLiteral(", have a feature wish, or a new app idea? Share your email "
                                   "and an optional screenshot."),
                appName_ + QStringLiteral(" içinde bir hata mı gördünüz, özellik öneriniz ya da "
                                          "yeni bir program fikriniz mi var? E-postanız ve ekran "
                                          "görüntüsüyle bize yazın."));
}

QString VexaFeedbackComposerController::kindCaption() const
{
    return text(QStringLiteral("What is this about?"), QStringLiteral("Konu türü"));
}

QString VexaFeedbackComposerController::emailLabel() const
{
    return text(QStringLiteral("Your Email *"), QStringLiteral("E-posta Adresiniz *"));
}

QString VexaFeedbackComposerController::emailPlaceholder() const
{
    // Reserved example domains: no real mailbox.
    return text(QStringLiteral("you@example.com"), QStringLiteral("adiniz@example.com"));
}

QString VexaFeedbackComposerController::nameLabel() const
{
    return text(QStringLiteral("Name (optional)"), QStringLiteral("Adınız (opsiyonel)"));
}

QString VexaFeedbackComposerController::namePlaceholder() const
{
    return text(QStringLiteral("Optional"), QStringLiteral("Opsiyonel"));
}

QString VexaFeedbackComposerController::subjectLabel() const
{
    return text(QStringLiteral("Short Title *"), QStringLiteral("Kısa Başlık *"));
}

QString VexaFeedbackComposerController::subjectPlaceholder() const
{
    return text(QStringLiteral("Summarize in one line…"),
                QStringLiteral("Konuyu tek cümlede özetleyin…"));
}

QString VexaFeedbackComposerController::detailsLabel() const
{
    return text(QStringLiteral("Details *"), QStringLiteral("Detaylar / Fikriniz *"));
}

// The limit of 5 is written out in both strings, while the checks use
// VexaFeedbackService::maxScreenshots. Changing that constant means changing these words too.
QString VexaFeedbackComposerController::screenshotsCaption() const
{
    return text(QStringLiteral("Screenshots (optional, up to 5)"),
                QStringLiteral("Ekran Görüntüleri (opsiyonel, en fazla 5)"));
}

QString VexaFeedbackComposerController::pasteLabel() const
{
    return text(QStringLiteral("Paste Clipboard"), QStringLiteral("Panodan Yapıştır"));
}

QString VexaFeedbackComposerController::chooseLabel() const
{
    return text(QStringLiteral("Choose Image…"), QStringLiteral("Görsel Seç…"));
}

QString VexaFeedbackComposerController::removeLabel() const
{
    return text(QStringLiteral("Remove"), QStringLiteral("Kaldır"));
}

QString VexaFeedbackComposerController::openInBrowserLabel() const
{
    return text(QStringLiteral("Open in Browser"), QStringLiteral("Tarayıcıda Aç"));
}

QString VexaFeedbackComposerController::versionLine() const
{
    return appName_ + QStringLiteral(" v") + version_.shortVersion;
}

// Depends on the submitting flag and the language, which is why a change of either one emits
// uiStateChanged.
QString VexaFeedbackComposerController::sendLabel() const
{
    return isSubmitting_
               ? text(QStringLiteral("Sending…"), QStringLiteral("Gönderiliyor…"))
               : text(QStringLiteral("Send Feedback"), QStringLiteral("Geri Bildirimi Gönder"));
}

QString VexaFeedbackComposerController::receiptTitle() const
{
    return text(QStringLiteral("Thank you for sharing!"),
                QStringLiteral("Zaman ayırıp yazdığınız için teşekkürler!"));
}

QString VexaFeedbackComposerController::sendAnotherLabel() const
{
    return text(QStringLiteral("Send Another Note"), QStringLiteral("Yeni Bildirim Gönder"));
}

QString VexaFeedbackComposerController::doneLabel() const
{
    return text(QStringLiteral("Done"), QStringLiteral("Tamam"));
}

QString VexaFeedbackComposerController::closeLabel() const
{
    return text(QStringLiteral("Close"), QStringLiteral("Kapat"));
}

// Uses the same constant as the checks that lead to this message, so the number reported is the
// one enforced.
QString VexaFeedbackComposerController::tooManyText() const
{
    return VexaFeedbackError::tooManyScreenshots(VexaFeedbackService::maxScreenshots)
        .localizedDescription();
}

// Dividing by 0x100000 (1,048,576) turns bytes into whole mebibytes: a limit of 5,242,880 bytes
// would be reported as 5. A limit that is not a whole multiple would be rounded down.
QString VexaFeedbackComposerController::tooLargeText() const
{
    return VexaFeedbackError::screenshotTooLarge(VexaFeedbackService::maxScreenshotBytes / 0x100000)
        .localizedDescription();
}

// No value means no error. Clearing a message that is already clear compares equal and sends no
// signal, so methods can clear it first without checking.
void VexaFeedbackComposerController::setErrorMessage(const std::optional<QString>& message)
{
    if (message == errorMessage_)
        return;
    errorMessage_ = message;
    Q_EMIT errorMessageChanged();
}

// Stores finished text, not an English/Turkish pair, so a hint on show keeps its language until
// the next one replaces it.
void VexaFeedbackComposerController::setStatusHint(const std::optional<QString>& hint)
{
    if (hint == statusHint_)
        return;
    statusHint_ = hint;
    Q_EMIT statusHintChanged();
}

void VexaFeedbackComposerController::setSubmitting(bool submitting)
{
    if (submitting == isSubmitting_)
        return;
    isSubmitting_ = submitting;
    Q_EMIT isSubmittingChanged();
}

// Setting a receipt moves uiState to "received"; passing no value, as sendAnotherNote does, leaves
// that state.
void VexaFeedbackComposerController::setReceipt(const std::optional<VexaFeedbackReceipt>& receipt)
{
    if (receipt == receipt_)
        return;
    receipt_ = receipt;
    Q_EMIT receiptChanged();
}

// A name that is no known kind is ignored and the current choice stays.
void VexaFeedbackComposerController::chooseKind(const QString& kind)
{
    if (const auto parsed = fromRawValue<VexaFeedbackKind>(kind))
        chooseKind(*parsed);
}

void VexaFeedbackComposerController::chooseKind(VexaFeedbackKind kind)
{
    if (kind == kind_)
        return;
    kind_ = kind;
    Q_EMIT kindChanged();
}

// Adds at most one image from the clipboard. The count is checked before the clipboard is read,
// and an image over the size limit is refused before it reaches the list, so the early returns
// leave the attachments unchanged.
void VexaFeedbackComposerController::pasteFromClipboard()
{
    setErrorMessage(std::nullopt);
    if (screenshotList_.size() >= VexaFeedbackService::maxScreenshots) {
        setErrorMessage(tooManyText());
        return;
    }
    const std::optional<VexaFeedbackScreenshot> screenshot =
        VexaFeedbackService::readScreenshotFromPasteboard();
    // An empty clipboard is reported as a hint rather than an error, since the user only needs to
    // take a screenshot first.
    if (!screenshot) {
        setStatusHint(text(QStringLiteral("No image found on the clipboard right now. Take a "
                                          "screenshot first, then click Paste."),
                           QStringLiteral("Panoda görsel bulunamadı. Önce ekran görüntüsü alıp "
                                          "ardından Panodan Yapıştır'a tıklayın.")));
        return;
    }
    // An image of exactly the maximum size is accepted; one byte more is refused.
    if (screenshot->data.size() > VexaFeedbackService::maxScreenshotBytes) {
        setErrorMessage(tooLargeText());
        return;
    }
    // appendScreenshot changes only the stored lists; the view sees the new image after
    // publishScreenshots.
    appendScreenshot(*screenshot);
    publishScreenshots();
    setStatusHint(text(QStringLiteral("Screenshot pasted from clipboard."),
                       QStringLiteral("Panodaki ekran görüntüsü eklendi.")));
}

void VexaFeedbackComposerController::pickScreenshotsFromDisk()
{
    setErrorMessage(std::nullopt);
    const std::optional<QStringList> paths = fileChooser_ ? fileChooser_() : chooseWithDialog();
    if (!paths)
        return;
    addScreenshotFiles(*paths);
}

// Takes the files in order and publishes once at the end, so the row model is refilled a single
// time however many were chosen. A file that is too large, unreadable or empty is passed over and
// the rest are still tried, while a full list ends the loop.
void VexaFeedbackComposerController::addScreenshotFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        // Checked on every pass because the list grows inside the loop. With a limit of 5 and four
        // images held, the first of three good files is added and the second stops the loop with
        // the error.
        if (screenshotList_.size() >= VexaFeedbackService::maxScreenshots) {
            setErrorMessage(tooManyText());
            break;
        }
        // A file known to be too large is not read into memory at all.
        const QFileInfo info(path);
        if (info.isFile() && info.size() > VexaFeedbackService::maxScreenshotBytes) {
            setErrorMessage(tooLargeText());
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Reading one byte past the limit caps the memory used and still reveals an oversized
        // file, which matters when it grew after the size check or is not a regular file whose
        // size is known.
        const QByteArray data = file.read(VexaFeedbackService::maxScreenshotBytes + 1);
        if (file.error() != QFileDevice::NoError || data.isEmpty())
            continue;
        if (data.size() > VexaFeedbackService::maxScreenshotBytes) {
            setErrorMessage(tooLargeText());
            continue;
        }
        // A fresh id per entry lets the same file be attached twice and each copy be removed on
        // its own.
        appendScreenshot(VexaFeedbackScreenshot(QUuid::createUuid(), info.fileName(),
                                                mimeTypeForFile(path), data));
    }
    publishScreenshots();
}

// Accepts the "key" that publishScreenshots writes; QUuid parses it with or without braces. An id
// that matches no entry changes nothing and publishes nothing.
void VexaFeedbackComposerController::removeScreenshot(const QString& id)
{
    const QUuid uuid(id);
    const qsizetype removed = screenshotList_.removeIf(
        [&uuid](const VexaFeedbackScreenshot& screenshot) { return screenshot.id == uuid; });
    if (removed > 0) {
        // The thumbnail goes together with its screenshot, or the hash would keep pictures of
        // images no longer in the list.
        thumbnails_.remove(uuid);
        publishScreenshots();
    }
}

// The thumbnail is made once, here, so publishing again does not decode the image again. Callers
// check the count and size limits first and call publishScreenshots afterwards.
void VexaFeedbackComposerController::appendScreenshot(const VexaFeedbackScreenshot& screenshot)
{
    screenshotList_.append(screenshot);
    thumbnails_.insert(screenshot.id, thumbnailUrl(screenshot.data));
}

// Rebuilds all rows from screenshotList_, which decides their order. An image that Qt cannot
// decode has an empty thumbnail but keeps its row and is still sent.
void VexaFeedbackComposerController::publishScreenshots()
{
    QList<QVariantMap> rows;
    for (const VexaFeedbackScreenshot& screenshot : std::as_const(screenshotList_)) {
        rows.append({{QStringLiteral("key"), screenshot.id.toString(QUuid::WithoutBraces)},
                     {QStringLiteral("size"), screenshot.formattedSize()},
                     {QStringLiteral("thumbnail"), thumbnails_.value(screenshot.id)}});
    }
    screenshots_.setRows(std::move(rows));
}

// An empty base URL means no override was set, and the service is told so with no value instead of
// an empty address.
std::optional<QString> VexaFeedbackComposerController::baseOverride() const
{
    return baseURL_.isEmpty() ? std::nullopt : std::optional<QString>(baseURL_);
}

// Starts the upload and returns at once; the outcome arrives in one of the two handlers. No field
// is checked here, so a failure the service reports through the future shows up as the error
// message.
void VexaFeedbackComposerController::submitFeedback()
{
    // One upload at a time, whatever the view shows.
    if (isSubmitting_)
        return;
    setErrorMessage(std::nullopt);
    // Set before the upload starts, so a second call returns early. Both handlers must reset it,
    // otherwise the form would stay in "sending" and refuse further submissions.
    setSubmitting(true);
    QNetworkAccessManager& session = session_ ? *session_ : VexaNetworkSession::shared();
    QFuture<VexaFeedbackReceipt> upload =
        VexaFeedbackService::submit(appName_, version_, kind_, email_, senderName_, subject_,
                                    message_, screenshotList_, language_, baseOverride(), session);
    // The handlers are bound to this object: nothing runs once it is gone.
    VexaAsync::watch(
        this, upload,
        [this](VexaFeedbackReceipt receipt) {
            // With no earlier receipt, uiState reads "composing" for a moment after this line and
            // "received" after the next; listeners are told of both changes.
            setSubmitting(false);
            setReceipt(receipt);
        },
        [this](std::exception_ptr failure) {
            // The fields and screenshots are left as they are, so the user can correct something
            // and send again without retyping.
            setSubmitting(false);
            try {
                // Rethrowing lets the catch clauses sort the failure by type. They are tried in
                // order, so the general std::exception clause has to stay last.
                std::rethrow_exception(failure);
            } catch (const VexaError& error) {
                setErrorMessage(error.localizedDescription());
            } catch (const VexaAsync::Canceled&) {
                // The network session went away before the reply came.
                setErrorMessage(
                    VexaFeedbackError::networkFailure(QStringLiteral("Operation canceled"))
                        .localizedDescription());
            } catch (const std::exception& error) {
                setErrorMessage(QString::fromLocal8Bit(error.what()));
            }
        });
}

// Passes on only the app, version, kind, language and base URL; the typed text and the screenshots
// stay in this form.
void VexaFeedbackComposerController::openInBrowser()
{
    VexaFeedbackService::openInBrowser(appName_, version_, kind_, language_, baseOverride(),
                                       VexaFeedbackService::runsAsRoot());
}

// Clears what belonged to the sent note but keeps the email, the sender's name and the chosen kind
// for the next one. Dropping the receipt brings the form back, and the list and its thumbnails are
// emptied together before the rows are published.
void VexaFeedbackComposerController::sendAnotherNote()
{
    setReceipt(std::nullopt);
    setSubject({});
    setMessage({});
    screenshotList_.clear();
    thumbnails_.clear();
    publishScreenshots();
    setErrorMessage(std::nullopt);
}

// Goes by the last extension alone, not the content: "shot.final.JPG" gives image/jpeg. Other
// extensions, or none, count as PNG, which matters when a custom chooser returns files outside the
// dialog's filter.
QString VexaFeedbackComposerController::mimeTypeForFile(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    return QStringLiteral("image/png");
}

// Scales the image until it covers the whole tile, cuts the overhang equally from both sides,
// rounds the corners and returns the result as a PNG data URL, so the view needs no file on disk.
// Data that cannot be decoded gives an empty string.
QString VexaFeedbackComposerController::thumbnailUrl(const QByteArray& data)
{
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return {};
    const QImage filled =
        image.scaled(thumbnailPixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // A 1000 by 1000 image is scaled to 224 by 224, so the copy starts at x 0 and y 44 and drops
    // 44 rows at the top and at the bottom.
    const QImage cropped = filled.copy((filled.width() - thumbnailPixels.width()) / 2,
                                       (filled.height() - thumbnailPixels.height()) / 2,
                                       thumbnailPixels.width(), thumbnailPixels.height());
    // Corners rounded here (radius 8 points): a view cannot clip to a rounded shape without a
    // shader.
    QImage rounded(thumbnailPixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialized pixels; without this the corners outside the rounded shape
    // would show garbage.
    rounded.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved, so the drawing is finished
        // by then.
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // 16 pixels are the 8 points named above, as the thumbnail is drawn at twice the tile's
        // size.
        shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(thumbnailPixels)), 16, 16);
        painter.setClipPath(shape);
        painter.drawImage(0, 0, cropped);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG keeps the transparent corners, which JPEG could not. If encoding fails, the tile simply
    // gets no picture.
    if (!rounded.save(&buffer, "PNG"))
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}
