#pragma once

#include "Cloud/VexaFeedbackService.h"
#include "Design/Chrome/VexaRowListModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// The state and actions behind the in-app feedback composer: the kind, the e-mail, name, title
// and details fields, up to five screenshots (pasted from the clipboard or chosen from files),
// the upload and its receipt. The composer checks only its screenshot list; the fields are
// checked by the feedback service, whose error text the view shows.
//
// An upload runs on the process's shared network session and is not cancelled when the
// composer goes away; its result is dropped then. While one runs, Send does nothing more.
class VexaFeedbackComposerController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FeedbackComposerController)

    Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY inputsChanged)
    Q_PROPERTY(QString shortVersion READ shortVersion WRITE setShortVersion NOTIFY inputsChanged)
    Q_PROPERTY(QString buildNumber READ buildNumber WRITE setBuildNumber NOTIFY inputsChanged)
    Q_PROPERTY(QString language READ languageCode WRITE setLanguageCode NOTIFY inputsChanged)
    // A base-address override for the feedback site; empty for none.
    Q_PROPERTY(QString baseURL READ baseURL WRITE setBaseURL NOTIFY inputsChanged)

    Q_PROPERTY(QString kind READ kindText NOTIFY kindChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString senderName READ senderName WRITE setSenderName NOTIFY senderNameChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    // Rows: key (the id), size (the formatted byte count), thumbnail (an image URL; empty when the
    // data is not an image).
    Q_PROPERTY(VexaRowListModel* screenshots READ screenshots CONSTANT)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    // Empty while there is no error banner / no hint.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString statusHint READ statusHint NOTIFY statusHintChanged)
    Q_PROPERTY(bool hasReceipt READ hasReceipt NOTIFY receiptChanged)
    Q_PROPERTY(QString receiptReference READ receiptReference NOTIFY receiptChanged)
    Q_PROPERTY(QString receiptMessage READ receiptMessage NOTIFY receiptChanged)
    Q_PROPERTY(QString receiptAttachments READ receiptAttachments NOTIFY receiptChanged)
    // "composing", "sending" or "received".
    Q_PROPERTY(QString uiState READ uiState NOTIFY uiStateChanged)

    // The kinds in order: maps of "kind" (raw value), "title" and "symbol".
    Q_PROPERTY(QVariantList kinds READ kinds NOTIFY inputsChanged)
    Q_PROPERTY(QString brandIdentity READ brandIdentity NOTIFY inputsChanged)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY inputsChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY inputsChanged)
    Q_PROPERTY(QString kindCaption READ kindCaption NOTIFY inputsChanged)
    Q_PROPERTY(QString emailLabel READ emailLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString emailPlaceholder READ emailPlaceholder NOTIFY inputsChanged)
    Q_PROPERTY(QString nameLabel READ nameLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder NOTIFY inputsChanged)
    Q_PROPERTY(QString subjectLabel READ subjectLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString subjectPlaceholder READ subjectPlaceholder NOTIFY inputsChanged)
    Q_PROPERTY(QString detailsLabel READ detailsLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString screenshotsCaption READ screenshotsCaption NOTIFY inputsChanged)
    Q_PROPERTY(QString pasteLabel READ pasteLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString chooseLabel READ chooseLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString removeLabel READ removeLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString openInBrowserLabel READ openInBrowserLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY inputsChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY uiStateChanged)
    Q_PROPERTY(QString receiptTitle READ receiptTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString sendAnotherLabel READ sendAnotherLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString doneLabel READ doneLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY inputsChanged)

public:
    // Asks the user for image files; none when the user cancels.
    using FileChooser = std::function<std::optional<QStringList>()>;

    explicit VexaFeedbackComposerController(QObject* parent = nullptr);

    QString appName() const { return appName_; }
    void setAppName(const QString& appName);
    QString shortVersion() const { return version_.shortVersion; }
    void setShortVersion(const QString& shortVersion);
    QString buildNumber() const { return version_.buildNumber; }
    void setBuildNumber(const QString& buildNumber);
    QString languageCode() const;
    void setLanguageCode(const QString& code);
    VexaLanguage language() const { return language_; }
    void setLanguage(VexaLanguage language);
    QString baseURL() const { return baseURL_; }
    void setBaseURL(const QString& baseURL);

    // The session uploads go through; the process's shared one unless set.
    void setSession(QNetworkAccessManager* session);
    // How files are chosen; a file dialog unless set.
    void setFileChooser(FileChooser chooser);

    VexaFeedbackKind kind() const { return kind_; }
    QString kindText() const { return rawValue(kind_); }
    QString email() const { return email_; }
    void setEmail(const QString& email);
    QString senderName() const { return senderName_; }
    void setSenderName(const QString& senderName);
    QString subject() const { return subject_; }
    void setSubject(const QString& subject);
    QString message() const { return message_; }
    void setMessage(const QString& message);
    const QList<VexaFeedbackScreenshot>& screenshotList() const { return screenshotList_; }
    VexaRowListModel* screenshots() { return &screenshots_; }
    bool isSubmitting() const { return isSubmitting_; }
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    std::optional<QString> errorBanner() const { return errorMessage_; }
    QString statusHint() const { return statusHint_.value_or(QString()); }
    std::optional<QString> hint() const { return statusHint_; }
    std::optional<VexaFeedbackReceipt> receipt() const { return receipt_; }
    bool hasReceipt() const { return receipt_.has_value(); }
    QString receiptReference() const;
    QString receiptMessage() const;
    QString receiptAttachments() const;
    QString uiState() const;

    QVariantList kinds() const;
    QString brandIdentity() const;
    bool rightToLeft() const;
    QString headerTitle() const;
    QString headerSubtitle() const;
    QString kindCaption() const;
    QString emailLabel() const;
    QString emailPlaceholder() const;
    QString nameLabel() const;
    QString namePlaceholder() const;
    QString subjectLabel() const;
    QString subjectPlaceholder() const;
    QString detailsLabel() const;
    QString screenshotsCaption() const;
    QString pasteLabel() const;
    QString chooseLabel() const;
    QString removeLabel() const;
    QString openInBrowserLabel() const;
    QString versionLine() const;
    QString sendLabel() const;
    QString receiptTitle() const;
    QString sendAnotherLabel() const;
    QString doneLabel() const;
    QString closeLabel() const;

    // A kind chip was tapped (an unknown raw value is ignored).
    Q_INVOKABLE void chooseKind(const QString& kind);
    void chooseKind(VexaFeedbackKind kind);
    Q_INVOKABLE void pasteFromClipboard();
    // Asks for image files and adds them.
    Q_INVOKABLE void pickScreenshotsFromDisk();
    // Adds image files in order: stops at the fifth screenshot, skips unreadable and empty
    // files, refuses files over 5 MiB (going on with the next).
    Q_INVOKABLE void addScreenshotFiles(const QStringList& paths);
    Q_INVOKABLE void removeScreenshot(const QString& id);
    Q_INVOKABLE void submitFeedback();
    Q_INVOKABLE void openInBrowser();
    Q_INVOKABLE void sendAnotherNote();

    // The type of an image file from its extension: image/jpeg, image/webp, image/gif, else
    // image/png.
    static QString mimeTypeForFile(const QString& path);
    // A small PNG picture of `data` for a tile (as a data URL); empty when it is not an image.
    static QString thumbnailUrl(const QByteArray& data);

Q_SIGNALS:
    void inputsChanged();
    void kindChanged();
    void emailChanged();
    void senderNameChanged();
    void subjectChanged();
    void messageChanged();
    void isSubmittingChanged();
    void errorMessageChanged();
    void statusHintChanged();
    void receiptChanged();
    void uiStateChanged();

private:
    QString text(const QString& en, const QString& tr) const;
    void setErrorMessage(const std::optional<QString>& message);
    void setStatusHint(const std::optional<QString>& hint);
    void setSubmitting(bool submitting);
    void setReceipt(const std::optional<VexaFeedbackReceipt>& receipt);
    void appendScreenshot(const VexaFeedbackScreenshot& screenshot);
    void publishScreenshots();
    std::optional<QString> baseOverride() const;
    QString tooManyText() const;
    QString tooLargeText() const;

    QString appName_;
    VexaAppVersion version_;
    VexaLanguage language_ = VexaLanguage::en;
    QString baseURL_;
    QPointer<QNetworkAccessManager> session_;
    FileChooser fileChooser_;

    VexaFeedbackKind kind_ = VexaFeedbackKind::feature;
    QString email_;
    QString senderName_;
    QString subject_;
    QString message_;
    QList<VexaFeedbackScreenshot> screenshotList_;
    QHash<QUuid, QString> thumbnails_;
    VexaRowListModel screenshots_;
    bool isSubmitting_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> statusHint_;
    std::optional<VexaFeedbackReceipt> receipt_;
};
