/*
 * Checks the desktop side of the feedback form: opening its address in the browser, reading a
 * screenshot from the clipboard, and the texts and messages of the chrome's badge and feedback
 * button. The tests that open the form hold the base address variable at no value, so the address
 * comes from the argument or the built-in default, and then read from OpenedUrls what was handed
 * to the desktop. The clipboard is shared by the whole process, so each step that reads it first
 * puts its own content there.
 */
#include "Design/Chrome/VexaFeedbackDesktop.h"
#include "ChromeTestSupport.h"
#include "Design/Chrome/VexaAppChrome.h"

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace vexa::test;

namespace {

// Encodes the image in memory, so a test can put exact file bytes on the clipboard and later
// compare against the same bytes.
QByteArray pngOf(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    // The buffer keeps a pointer to bytes and writes straight into it, so bytes has to be declared
    // first and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage sampleImage()
{
    // The sides differ, so a result with width and height swapped would fail the later size check.
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(QColor(255, 169, 92));
    return image;
}

} // namespace

TEST(VexaFeedbackDesktop, OpenInBrowserOpensTheFormOrNothing)
{
    widgetsApplication();
    TempHome home;
    ScopedEnv environment(VexaFeedbackService::baseURLEnvironmentVariable, std::nullopt);
    OpenedUrls opened;
    // The build number shares no text with the version, which lets the test search the address for
    // 112 and be sure that a hit is the build number.
    const VexaAppVersion version{QStringLiteral("1.4.0"), QStringLiteral("112")};

    EXPECT_EQ(VexaFeedbackService::openInBrowser("VexaDisk", version, VexaFeedbackKind::bug,
                                                 VexaLanguage::tr, std::nullopt, false),
              VexaFeedbackService::BrowserOpen::opened);
    // Stops the test here if nothing was opened, since at(0) below needs an element.
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls.at(0).path(), "/tr/geri-bildirim");
    EXPECT_EQ(QUrlQuery(opened.urls.at(0)).queryItemValue("type"), "bug");
    EXPECT_EQ(QUrlQuery(opened.urls.at(0)).queryItemValue("version"), "1.4.0");
    // Searches the whole address and not just its query, so the build number may not appear in any
    // part of it.
    EXPECT_FALSE(opened.urls.at(0).toString().contains("112"));

    // No address: nothing opens, nothing is said.
    for (const char* base : {"http://x.example", "not a url", "//"})
        EXPECT_EQ(VexaFeedbackService::openInBrowser("VexaDisk", version, VexaFeedbackKind::bug,
                                                     VexaLanguage::en, QString::fromLatin1(base),
                                                     true),
                  VexaFeedbackService::BrowserOpen::noAddress);
    // Still the one address from the first call: the three refused bases added nothing to the
    // list.
    EXPECT_EQ(opened.urls.size(), 1);
}

TEST(VexaFeedbackDesktop, ClipboardImagesBecomePngScreenshots)
{
    // The clipboard belongs to the application object, which therefore has to exist before the
    // clipboard is fetched.
    widgetsApplication();
    QClipboard* clipboard = QGuiApplication::clipboard();

    clipboard->setText(QStringLiteral("only text"));
    // Text alone gives no screenshot, and the empty optional is how that is reported.
    EXPECT_FALSE(VexaFeedbackService::readScreenshotFromPasteboard());

    // PNG data is taken as it is.
    const QByteArray png = pngOf(sampleImage());
    // The clipboard takes ownership in setMimeData, so the object is not deleted here.
    auto* pngData = new QMimeData;
    pngData->setData(QStringLiteral("image/png"), png);
    clipboard->setMimeData(pngData);
    // Taken before the read, so the seconds in the file name can be equal to it or later but not
    // smaller.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const auto fromPng = VexaFeedbackService::readScreenshotFromPasteboard();
    ASSERT_TRUE(fromPng);
    // Byte equality shows that the PNG was not decoded and encoded again on the way.
    EXPECT_EQ(fromPng->data, png);
    EXPECT_EQ(fromPng->mimeType, "image/png");
    // The digits between "clipboard-" and ".png" are captured, to be compared as epoch seconds
    // with the time noted above.
    const QRegularExpressionMatch name =
        QRegularExpression(QStringLiteral("^clipboard-(\\d+)\\.png$")).match(fromPng->filename);
    ASSERT_TRUE(name.hasMatch()) << fromPng->filename.toStdString();
    EXPECT_GE(name.captured(1).toLongLong(), before);
    EXPECT_FALSE(fromPng->id.isNull());

    // Any other image is converted to PNG.
    clipboard->setImage(sampleImage());
    const auto fromImage = VexaFeedbackService::readScreenshotFromPasteboard();
    ASSERT_TRUE(fromImage);
    // Data that cannot be decoded gives a null image of size 0 by 0, so the size check below
    // covers the decoding too.
    const QImage decoded = QImage::fromData(fromImage->data, "PNG");
    EXPECT_EQ(decoded.size(), QSize(40, 30));
    // Every screenshot needs an id of its own, even when two come from the same picture.
    EXPECT_NE(fromImage->id, fromPng->id);

    // Data that claims to be PNG but is empty does not count.
    auto* empty = new QMimeData;
    empty->setData(QStringLiteral("image/png"), QByteArray());
    clipboard->setMimeData(empty);
    EXPECT_FALSE(VexaFeedbackService::readScreenshotFromPasteboard());
}

TEST(VexaAppChrome, BadgeAndFeedbackButtonTexts)
{
    // The last argument decides whether the build number follows the version: "v1.4.0" without it,
    // "v1.4.0 (112)" with it. The tooltip takes no such switch and shows the build in both
    // languages.
    EXPECT_EQ(VexaAppChrome::badgeText("1.4.0", "112", false), "v1.4.0");
    EXPECT_EQ(VexaAppChrome::badgeText("1.4.0", "112", true), "v1.4.0 (112)");
    EXPECT_EQ(VexaAppChrome::badgeTooltip("1.4.0", "112", "en"),
              "Version v1.4.0 (112) — Click to view Release History & Logs");
    EXPECT_EQ(VexaAppChrome::badgeTooltip("1.4.0", "112", "tr"),
              "Sürüm v1.4.0 (112) — Sürüm Geçmişi ve Logları görmek için tıklayın");
    EXPECT_EQ(VexaAppChrome::feedbackHelpText(QStringLiteral("en")),
              "Listening to you — Report a bug or share an idea");
    EXPECT_EQ(VexaAppChrome::feedbackHelpText(QStringLiteral("tr")),
              "Sizi dinliyoruz — Hata bildir veya fikir paylaş");
    EXPECT_EQ(VexaAppChrome::feedbackPillLabel(QStringLiteral("en")), "Send Feedback & Ideas");
    EXPECT_EQ(VexaAppChrome::feedbackPillLabel(QStringLiteral("tr")),
              "Geri Bildirim & Fikir Gönder");
    EXPECT_EQ(VexaAppChrome::feedbackSymbol(), "bubble.left.and.exclamationmark.bubble.right");
}

// Kind and language arrive as plain strings here, and the language argument alone picks the path:
// "tr" leads to /tr/geri-bildirim although the interface is set to English.
TEST(VexaAppChrome, FeedbackButtonOpensTheFormInItsOwnLanguageAndKind)
{
    widgetsApplication();
    TempHome home;
    ScopedEnv environment(VexaFeedbackService::baseURLEnvironmentVariable, std::nullopt);
    InterfaceLanguage english("en"); // the app's language does not matter
    OpenedUrls opened;
    // An empty base address counts as none given, so the built-in address is used.
    VexaAppChrome::openFeedbackForm("VexaDisk", "1.4.0", "new_app", "tr", "");
    // The base ends in a slash, yet the address checked below has a single one before "de".
    VexaAppChrome::openFeedbackForm("VexaDisk", "1.4.0", "feature", "de", "https://x.example/");
    VexaAppChrome::openFeedbackForm("VexaDisk", "1.4.0", "bug", "en", "http://x.example");
    // Three calls but two addresses: the http base of the last call is refused.
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls.at(0).path(), "/tr/geri-bildirim");
    EXPECT_EQ(QUrlQuery(opened.urls.at(0)).queryItemValue("type"), "new_app");
    EXPECT_EQ(QUrlQuery(opened.urls.at(0)).queryItemValue("app"), "vexadisk");
    // The query is removed so that the comparison covers just the scheme, host and path.
    EXPECT_EQ(opened.urls.at(1).toString(QUrl::RemoveQuery), "https://x.example/de/feedback");
}

// As root the form is still handed to the desktop, but browsers refuse to start there and the
// handler does not say so: the button tells it, with the address to open as one's own user.
TEST(VexaAppChrome, FeedbackButtonAsRootSaysTheBrowserCouldNotStart)
{
    widgetsApplication();
    TempHome home;
    ScopedEnv environment(VexaFeedbackService::baseURLEnvironmentVariable, std::nullopt);
    OpenedUrls opened;
    // The field said holds the expected start of the message. The address follows it and is
    // checked separately, and an empty string stands for no message at all.
    const struct {
        bool asRoot;
        const char* language;
        QString said;
    } cases[] = {
        {false, "en", QString()},
        {true, "en",
         QStringLiteral("The web browser could not be started: browsers do not run as root. The "
                        "address is on the clipboard; open it as your own user: ")},
        {true, "tr",
         QStringLiteral("Web tarayıcısı başlatılamadı: tarayıcılar root olarak çalışmaz. Adres "
                        "panoya kopyalandı; kendi kullanıcınızla açın: ")},
    };
    for (const auto& c : cases) {
        const QString said = VexaAppChrome::openFeedbackForm("VexaDisk", "1.4.0", "bug",
                                                             c.language, "https://x.example",
                                                             c.asRoot);
        EXPECT_TRUE(said.startsWith(c.said)) << said.toStdString();
        // Needed for the first row: every string starts with the empty string, so the check above
        // would accept any message there.
        EXPECT_EQ(said.isEmpty(), c.said.isEmpty());
        ASSERT_FALSE(opened.urls.isEmpty());
        if (c.asRoot) { // the address handed to the desktop, in full, also on the clipboard
            EXPECT_TRUE(said.endsWith(opened.urls.last().toString())) << said.toStdString();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), opened.urls.last().toString());
        }
    }
    EXPECT_EQ(opened.urls.size(), 3); // tried every time
}
