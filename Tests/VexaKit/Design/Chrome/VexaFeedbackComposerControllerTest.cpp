/*
 * Drives the feedback composer's controller through its public calls and checks the texts, state,
 * errors and network traffic that result. A fixture owns a temporary folder, a network session and
 * a configured controller; screenshots reach the controller as files from that folder or through
 * the system clipboard, and uploads go to a local HTTP server with queued replies. Uploads finish
 * asynchronously, so tests pump the event loop until the controller stops submitting before they
 * look at the outcome. Tests that compare error or hint texts first fix the interface language,
 * which is separate from the composer's own language.
 */
#include "Design/Chrome/VexaFeedbackComposerController.h"
#include "ChromeTestSupport.h"
#include "VexaTestHttpServer.h"
#include "VexaTestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace vexa::test;

namespace {

// Encodes a real picture in memory, for tests that need data an image decoder accepts. The default
// 3:1 shape differs from the shape of a thumbnail tile, so a test can tell a fixed tile size from
// plain scaling.
QByteArray pngBytes(QSize size = QSize(300, 100))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Members are destroyed in reverse order, so the controller goes before the session it points to,
// and the folder goes last. Keep the session declared above the controller.
struct Composer {
    QTemporaryDir dir;
    QNetworkAccessManager session;
    VexaFeedbackComposerController controller;

    explicit Composer(VexaLanguage language = VexaLanguage::en)
    {
        widgetsApplication();
        controller.setAppName(QStringLiteral("VexaDisk"));
        controller.setShortVersion(QStringLiteral("1.4.0"));
        controller.setBuildNumber(QStringLiteral("112"));
        controller.setLanguage(language);
        controller.setSession(&session);
    }

    // A file of the test's own folder.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.path() + QLatin1Char('/') + name;
        writeFile(path, bytes);
        return path;
    }

    // Gives the attached file names in list order, so one comparison checks the count, the order
    // and which files were accepted.
    QStringList names() const
    {
        QStringList list;
        for (const VexaFeedbackScreenshot& screenshot : controller.screenshotList())
            list.append(screenshot.filename);
        return list;
    }
};

// Puts the bytes on the clipboard under the PNG type without checking them, which lets a test
// offer oversized filler as an image. The clipboard takes ownership of the mime data, so it must
// not be deleted here.
void setClipboardPng(const QByteArray& bytes)
{
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

} // namespace

TEST(VexaFeedbackComposerController, StartsEmptyAndReady)
{
    Composer composer;
    VexaFeedbackComposerController& c = composer.controller;
    EXPECT_EQ(c.kind(), VexaFeedbackKind::feature);
    EXPECT_EQ(QStringList({c.email(), c.senderName(), c.subject(), c.message()}),
              QStringList({"", "", "", ""}));
    EXPECT_FALSE(c.hint());
    EXPECT_FALSE(c.errorBanner());
    EXPECT_EQ(c.screenshots()->count(), 0);
    EXPECT_FALSE(c.hasReceipt());
    EXPECT_EQ(c.uiState(), "composing");
    EXPECT_EQ(c.sendLabel(), "Send Feedback");
    EXPECT_FALSE(c.isSubmitting());
}

TEST(VexaFeedbackComposerController, TextsInBothLanguages)
{
    // The texts are matched by position with the list of getters in the loop below. A new text has
    // to go into the same place in both languages and in that list.
    struct Case {
        VexaLanguage language;
        QStringList texts;
        QStringList kindTitles;
    };
    const Case cases[] = {
        {VexaLanguage::en,
         {"We continuously improve our programs by listening to you",
          "Spotted a bug in VexaDisk, have a feature wish, or a new app idea? Share your email "
          "and an optional screenshot.",
          "What is this about?", "Your Email *", "Name (optional)", "Optional", "Short Title *",
          "Summarize in one line…", "Details *", "Screenshots (optional, up to 5)",
          "Paste Clipboard", "Choose Image…", "Open in Browser", "Send Feedback",
          "Thank you for sharing!", "Send Another Note", "Done", "VexaDisk v1.4.0"},
         {"Bug Report", "Feature & Improvement", "New App Idea", "General Feedback"}},
        {VexaLanguage::tr,
         {"Sizi dinleyerek programlarımızı sürekli geliştiriyoruz",
          "VexaDisk içinde bir hata mı gördünüz, özellik öneriniz ya da yeni bir program "
          "fikriniz mi var? E-postanız ve ekran görüntüsüyle bize yazın.",
          "Konu türü", "E-posta Adresiniz *", "Adınız (opsiyonel)", "Opsiyonel", "Kısa Başlık *",
          "Konuyu tek cümlede özetleyin…", "Detaylar / Fikriniz *",
          "Ekran Görüntüleri (opsiyonel, en fazla 5)", "Panodan Yapıştır", "Görsel Seç…",
          "Tarayıcıda Aç", "Geri Bildirimi Gönder", "Zaman ayırıp yazdığınız için teşekkürler!",
          "Yeni Bildirim Gönder", "Tamam", "VexaDisk v1.4.0"},
         {"Hata Bildirimi", "Özellik & İyileştirme", "Yeni Program Fikri", "Genel Görüş"}},
    };
    // In this loop c is the table row and s is the controller, unlike the other tests, where c is
    // the controller.
    for (const Case& c : cases) {
        Composer composer(c.language);
        VexaFeedbackComposerController& s = composer.controller;
        EXPECT_EQ(
            QStringList({s.headerTitle(), s.headerSubtitle(), s.kindCaption(), s.emailLabel(),
                         s.nameLabel(), s.namePlaceholder(), s.subjectLabel(),
                         s.subjectPlaceholder(), s.detailsLabel(), s.screenshotsCaption(),
                         s.pasteLabel(), s.chooseLabel(), s.openInBrowserLabel(), s.sendLabel(),
                         s.receiptTitle(), s.sendAnotherLabel(), s.doneLabel(), s.versionLine()}),
            c.texts);
        QStringList titles, kinds;
        for (const QVariant& kind : s.kinds()) {
            titles.append(kind.toMap().value("title").toString());
            kinds.append(kind.toMap().value("kind").toString());
        }
        EXPECT_EQ(titles, c.kindTitles);
        // The kind identifiers and their order are the same in both languages; only the titles are
        // translated. The same identifiers are passed to chooseKind, sent in the upload and put in
        // the browser address.
        EXPECT_EQ(kinds, QStringList({"bug", "feature", "new_app", "general"}));
        // Only the ending is compared, so the part before the @ sign is free to vary.
        EXPECT_TRUE(s.emailPlaceholder().endsWith("@example.com"));
        EXPECT_EQ(s.brandIdentity(), "vexadisk");
    }
    Composer composer;
    for (const auto& [language, rtl] : {std::pair{VexaLanguage::ar, true},
                                        {VexaLanguage::fa, true},
                                        {VexaLanguage::he, true},
                                        {VexaLanguage::en, false},
                                        {VexaLanguage::tr, false}}) {
        // The language is switched on a live controller, which shows that the direction follows
        // the current setting and is not fixed at the first one.
        composer.controller.setLanguage(language);
        EXPECT_EQ(composer.controller.rightToLeft(), rtl);
    }
    // A name with no known brand gives an empty identity, not one made up from the name.
    composer.controller.setAppName(QStringLiteral("Unknown Tool"));
    EXPECT_EQ(composer.controller.brandIdentity(), "");
}

TEST(VexaFeedbackComposerController, ImageTypeFollowsTheExtension)
{
    // Matching ignores case, and both an unlisted extension such as .tiff and a name with no
    // extension fall back to PNG.
    const std::pair<const char*, const char*> cases[] = {
        {"a.JPG", "image/jpeg"},      {"a.jpeg", "image/jpeg"}, {"a.Webp", "image/webp"},
        {"a.gif", "image/gif"},       {"a.png", "image/png"},   {"a.tiff", "image/png"},
        {"noextension", "image/png"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(VexaFeedbackComposerController::mimeTypeForFile(name), type) << name;
}

TEST(VexaFeedbackComposerController, ChosenFilesRespectTheLimits)
{
    InterfaceLanguage english("en");
    Composer composer;
    VexaFeedbackComposerController& c = composer.controller;
    const QByteArray png = pngBytes();

    // Up to 5 MiB a file; a larger one is refused while the others are still added.
    c.addScreenshotFiles({composer.file("exact.png", QByteArray(0x500000, 'x')),
                          composer.file("over.png", QByteArray(0x500001, 'x')),
                          composer.file("photo.JPG", png), composer.file("empty.png", QByteArray()),
                          composer.dir.path() + "/missing.png", composer.dir.path()});
    // Of six paths, two are attached. The limit is inclusive: 0x500000 is 5,242,880 bytes and
    // passes, one byte more is refused. The empty file, the path that does not exist and the
    // folder are skipped, and the size error from over.png is still the one shown. The filler in
    // exact.png is accepted although it is no picture, so attaching does not depend on decoding.
    EXPECT_EQ(composer.names(), QStringList({"exact.png", "photo.JPG"}));
    EXPECT_EQ(c.errorMessage(), "Each screenshot must be smaller than 5 MB.");
    EXPECT_EQ(c.screenshotList().at(1).mimeType, "image/jpeg");
    EXPECT_EQ(c.screenshotList().at(1).data, png);
    EXPECT_FALSE(c.hint());

    // With four, three more files add one and then stop with the too-many error.
    c.addScreenshotFiles({composer.file("3.png", png), composer.file("4.png", png)});
    ASSERT_EQ(c.screenshotList().size(), 4);
    // The last file is oversized on purpose. 5.png fills the fifth place and 6.png meets the
    // limit; had 7.png still been judged by its size, the banner would show the size error
    // instead.
    c.addScreenshotFiles({composer.file("5.png", png), composer.file("6.png", png),
                          composer.file("7.png", QByteArray(0x500001, 'x'))});
    EXPECT_EQ(composer.names().last(), "5.png");
    EXPECT_EQ(c.screenshotList().size(), 5);
    EXPECT_EQ(c.errorMessage(), "You can attach up to 5 screenshots.");

    // The tiles: sizes, and a picture only for data that is an image.
    VexaRowListModel* tiles = c.screenshots();
    ASSERT_EQ(tiles->count(), 5);
    // The size is shown in decimal megabytes: 5,242,880 / 1,000,000 is 5.24, shown as 5.2. Binary
    // units would give 5.0.
    EXPECT_EQ(tiles->value(0, "size").toString(), "5.2 MB");
    EXPECT_EQ(tiles->value(0, "thumbnail").toString(), "");
    const QString thumbnail = tiles->value(1, "thumbnail").toString();
    ASSERT_TRUE(thumbnail.startsWith("data:image/png;base64,"));
    // The text up to the comma is the data URL's prefix and has to be cut off before the Base64 is
    // decoded.
    const QImage picture = QImage::fromData(
        QByteArray::fromBase64(thumbnail.mid(thumbnail.indexOf(',') + 1).toLatin1()), "PNG");
    // The tile has a fixed size. Scaling the 300 by 100 source to a width of 224 with its shape
    // kept would give a height of about 75, not 136.
    EXPECT_EQ(picture.size(), QSize(224, 136));

    // Removing a tile removes only it; banner and hint stay.
    const QString second = tiles->value(1, "key").toString();
    c.removeScreenshot(second);
    EXPECT_EQ(composer.names(), QStringList({"exact.png", "3.png", "4.png", "5.png"}));
    EXPECT_EQ(c.errorMessage(), "You can attach up to 5 screenshots.");
    // An unknown key leaves the list as it was.
    c.removeScreenshot(QStringLiteral("not-an-id"));
    EXPECT_EQ(c.screenshotList().size(), 4);
}

TEST(VexaFeedbackComposerController, ChoosingFilesClearsTheBannerEvenWhenCancelled)
{
    InterfaceLanguage english("en");
    Composer composer;
    VexaFeedbackComposerController& c = composer.controller;
    // An empty optional stands for a cancelled dialog. The chooser captures this variable by
    // reference, so assigning to it later changes what the next call returns.
    std::optional<QStringList> answer;
    int asked = 0;
    c.setFileChooser([&] {
        ++asked;
        return answer;
    });
    c.addScreenshotFiles({composer.file("big.png", QByteArray(0x500001, 'x'))});
    ASSERT_TRUE(c.errorBanner());
    c.pickScreenshotsFromDisk(); // cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(c.errorBanner());

    answer = QStringList{composer.file("a.gif", pngBytes())};
    c.pickScreenshotsFromDisk();
    EXPECT_EQ(composer.names(), QStringList({"a.gif"}));
    // The bytes are PNG, yet the type is GIF: it comes from the file name, not from the content.
    EXPECT_EQ(c.screenshotList().at(0).mimeType, "image/gif");
}

TEST(VexaFeedbackComposerController, PastingFromTheClipboard)
{
    InterfaceLanguage english("en");
    Composer composer;
    VexaFeedbackComposerController& c = composer.controller;

    // Text replaces whatever the clipboard held before, so the result does not depend on an
    // earlier test or on the desktop. A clipboard without an image leads to a hint, not to the
    // error banner.
    QGuiApplication::clipboard()->setText(QStringLiteral("no image"));
    c.pasteFromClipboard();
    EXPECT_EQ(c.statusHint(), "No image found on the clipboard right now. Take a screenshot "
                              "first, then click Paste.");
    EXPECT_FALSE(c.errorBanner());
    EXPECT_EQ(c.screenshotList().size(), 0);

    setClipboardPng(pngBytes());
    c.pasteFromClipboard();
    EXPECT_EQ(c.statusHint(), "Screenshot pasted from clipboard.");
    ASSERT_EQ(c.screenshotList().size(), 1);
    // Pasted data has no file name, so the controller makes one. The test relies on its prefix
    // alone.
    EXPECT_TRUE(c.screenshotList().at(0).filename.startsWith("clipboard-"));

    // Too large: the banner, and the old hint stays.
    setClipboardPng(QByteArray(0x500001, 'x'));
    c.pasteFromClipboard();
    EXPECT_EQ(c.errorMessage(), "Each screenshot must be smaller than 5 MB.");
    EXPECT_EQ(c.statusHint(), "Screenshot pasted from clipboard.");
    EXPECT_EQ(c.screenshotList().size(), 1);

    // A fresh paste clears the banner; at five, the too-many error and the old hint.
    setClipboardPng(pngBytes());
    // The same picture is pasted four times and each paste counts, giving 1 + 4 = 5 entries:
    // duplicates are not merged.
    for (int i = 0; i < 4; ++i)
        c.pasteFromClipboard();
    EXPECT_FALSE(c.errorBanner());
    ASSERT_EQ(c.screenshotList().size(), 5);
    // With text on the clipboard, the outcome shows which check comes first. The limit wins;
    // otherwise the hint would have changed to the one about no image being found.
    QGuiApplication::clipboard()->setText(QStringLiteral("no image"));
    c.pasteFromClipboard();
    EXPECT_EQ(c.errorMessage(), "You can attach up to 5 screenshots.");
    EXPECT_EQ(c.statusHint(), "Screenshot pasted from clipboard.");
}

TEST(VexaFeedbackComposerController, SendingShowsTheServicesErrorAndKeepsTheInput)
{
    InterfaceLanguage english("en");
    // The composer is Turkish while the interface is English, so the language of the error text
    // shows which of the two settings it follows.
    Composer composer(VexaLanguage::tr);
    VexaFeedbackComposerController& c = composer.controller;
    TestHttpServer server;
    c.setBaseURL(server.baseUrl());
    c.setSubject(QStringLiteral("Title"));
    c.submitFeedback();
    ASSERT_TRUE(processEventsUntil([&] { return !c.isSubmitting(); }));
    // The error text is in the app's interface language, not the composer's.
    EXPECT_EQ(c.errorMessage(), "Please enter a valid email address.");
    EXPECT_EQ(c.subject(), "Title");
    EXPECT_EQ(c.uiState(), "composing");
    // The empty email address is caught before anything is sent, so the server sees no request.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(VexaFeedbackComposerController, ASuccessfulUploadShowsTheReceiptAndSendAnotherResets)
{
    InterfaceLanguage english("en");
    Composer composer;
    VexaFeedbackComposerController& c = composer.controller;
    TestHttpServer server;
    server.enqueue("POST", "/api/v1/feedback",
                   HttpReply::json(200, R"({"reference_code":"FB-7","attachments_count":1})"));
    // Replies are used in the order they were queued. This second one has no reference code, which
    // exercises the fallback reference checked at the end of the test.
    server.enqueue("POST", "/api/v1/feedback", HttpReply::json(200, R"({"attachments_count":0})"));
    c.setBaseURL(server.baseUrl());
    c.chooseKind(QStringLiteral("bug"));
    c.setEmail(QStringLiteral("ada@example.org"));
    c.setSenderName(QStringLiteral("Ada"));
    c.setSubject(QStringLiteral("Eject hangs"));
    c.setMessage(QStringLiteral("Eject All never finishes."));
    setClipboardPng(pngBytes());
    c.pasteFromClipboard();

    c.submitFeedback();
    ASSERT_TRUE(processEventsUntil([&] { return !c.isSubmitting(); }));
    ASSERT_TRUE(c.hasReceipt()) << c.errorMessage().toStdString();
    EXPECT_EQ(c.uiState(), "received");
    EXPECT_EQ(c.receiptReference(), "Reference: FB-7");
    EXPECT_EQ(c.receiptMessage(), "Thank you! Your feedback has been received.");
    EXPECT_EQ(c.receiptAttachments(), "📷 1");
    // In a multipart body a blank line separates a field's headers from its value, hence the two
    // line breaks before the value and one after it.
    EXPECT_TRUE(server.request(0).body.contains("name=\"type\"\r\n\r\nbug\r\n"));
    EXPECT_TRUE(server.request(0).body.contains("name=\"screenshots[]\"; filename=\"clipboard-"));

    c.sendAnotherNote();
    EXPECT_EQ(c.uiState(), "composing");
    // The kind and the sender's details survive for the next note, while the subject, the message
    // and the screenshots are cleared. The paste hint also stays.
    EXPECT_EQ(QStringList({c.kindText(), c.email(), c.senderName(), c.subject(), c.message()}),
              QStringList({"bug", "ada@example.org", "Ada", "", ""}));
    EXPECT_EQ(c.screenshots()->count(), 0);
    EXPECT_EQ(c.statusHint(), "Screenshot pasted from clipboard.");

    c.setSubject(QStringLiteral("More"));
    c.setMessage(QStringLiteral("A second, longer note."));
    c.submitFeedback();
    ASSERT_TRUE(processEventsUntil([&] { return !c.isSubmitting(); }));
    ASSERT_TRUE(c.hasReceipt());
    EXPECT_EQ(c.receiptReference(), "Reference: VEXA-FB-OK");
    EXPECT_EQ(c.receiptAttachments(), ""); // no camera line for none
}

TEST(VexaFeedbackComposerController, OneUploadAtATimeAndNothingAfterTheComposerIsGone)
{
    widgetsApplication();
    TestHttpServer server;
    // A reply that never finishes keeps the upload running for as long as the test needs, so the
    // sending state can be examined without a race.
    HttpReply stall = HttpReply::json(200, "{}");
    stall.framing = HttpReply::Framing::chunked;
    stall.ending = HttpReply::Ending::stall; // the reply never ends
    server.setReply("POST", "/api/v1/feedback", stall);
    // Both objects are held by pointer instead of in the fixture, because the test destroys them
    // at chosen moments and in both orders.
    auto session = std::make_unique<QNetworkAccessManager>();
    auto controller = std::make_unique<VexaFeedbackComposerController>();
    controller->setAppName(QStringLiteral("VexaDisk"));
    controller->setLanguage(VexaLanguage::en);
    controller->setSession(session.get());
    controller->setBaseURL(server.baseUrl());
    controller->setEmail(QStringLiteral("ada@example.org"));
    controller->setMessage(QStringLiteral("Eject All never finishes."));
    controller->submitFeedback();
    // The second call comes while the first upload is running and must be ignored.
    controller->submitFeedback();
    ASSERT_TRUE(server.waitForRequests(1));
    // Waiting for one request proves only that the first arrived. The condition here never holds,
    // so events run for the full 300 milliseconds, giving a second request time to show up.
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(controller->isSubmitting());
    EXPECT_EQ(controller->uiState(), "sending");
    EXPECT_EQ(controller->sendLabel(), "Sending…");

    // The session goes away under a running upload: the composer can send again.
    session.reset();
    ASSERT_TRUE(processEventsUntil([&] { return !controller->isSubmitting(); }));
    EXPECT_EQ(controller->errorBanner().has_value(), true);

    // The composer goes away while an upload runs; the upload's end must not reach it.
    session = std::make_unique<QNetworkAccessManager>();
    // The controller still refers to the destroyed session, so a new one has to be set before the
    // next upload.
    controller->setSession(session.get());
    controller->submitFeedback();
    // The server's count runs over the whole test: one request from the first upload plus this
    // one.
    ASSERT_TRUE(server.waitForRequests(2));
    // The order matters. The controller goes first, with the upload still running; destroying the
    // session then ends that upload, and the event loop runs on so that a late callback would have
    // its chance to fire. There is no expectation after this: the test passes by getting through
    // to its end.
    controller.reset();
    session.reset();
    processEventsUntil([] { return false; }, 300);
}

TEST(VexaFeedbackComposerController, OpenInBrowserUsesTheChosenKindAndTheComposersLanguage)
{
    TempHome home;
    // The test sets no base URL on the controller, so the environment variable that could supply
    // one is kept unset while it runs.
    ScopedEnv environment(VexaFeedbackService::baseURLEnvironmentVariable, std::nullopt);
    Composer composer(VexaLanguage::tr);
    // This has to exist before openInBrowser is called, since it records the address that the test
    // then examines.
    OpenedUrls opened;
    composer.controller.chooseKind(QStringLiteral("general"));
    composer.controller.openInBrowser();
    ASSERT_EQ(opened.urls.size(), 1);
    // The path depends on the composer's language, both in its prefix and in the translated page
    // name, while the kind in the query stays the untranslated identifier.
    EXPECT_EQ(opened.urls.at(0).path(), "/tr/geri-bildirim");
    EXPECT_EQ(QUrlQuery(opened.urls.at(0)).queryItemValue("type"), "general");
    // Opening the page does not count as sending: the form stays open for input.
    EXPECT_EQ(composer.controller.uiState(), "composing");
}
