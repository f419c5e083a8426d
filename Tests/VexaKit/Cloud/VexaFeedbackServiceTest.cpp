/*
 * Exercises the feedback client from its small pure helpers (titles, slugs, addresses, multipart
 * bytes) up to whole uploads against an HTTP server run by the test itself. A Submission holds a
 * form that passes the input checks; a test changes the fields it is about, calls send, and hands
 * the future to await, which turns a receipt or a thrown error into one variant value. Uploading
 * tests call coreApplication() first, because the futures finish while Qt events are being
 * processed. Where the environment or stored settings could decide an outcome, scoped guards
 * replace them for the length of a block or table row, so rows do not influence each other.
 */
#include "Cloud/VexaFeedbackService.h"
#include "Utilities/VexaUserDefaults.h"
#include "VexaTestEnv.h"
#include "VexaTestHttpServer.h"
#include "VexaTestSupport.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <memory>
#include <variant>

using namespace vexa::test;

namespace {

// The interface language of the moment, through the system's language list (nothing stored).
class InterfaceLanguage {
public:
    // Members are set up in declaration order, whatever the initializer list says, so the two LC_
    // variables are dealt with before LANGUAGE is set. Destruction runs in reverse and ends the
    // override with the object, so an instance must stay alive while the language is being looked
    // up.
    explicit InterfaceLanguage(const char* code) : language_("LANGUAGE", QByteArray(code)) {}

private:
    // A separate home directory keeps a language choice from the developer's own settings out of
    // the lookup.
    TempHome home_;
    // LC_ALL outranks LC_MESSAGES, and either one, inherited from the shell that runs the tests,
    // could decide the message language in place of LANGUAGE.
    ScopedEnv all_{"LC_ALL", std::nullopt};
    ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
    ScopedEnv language_;
};

using Outcome = std::variant<VexaFeedbackReceipt, VexaFeedbackError>;

// Runs the event loop until the future finishes, for at most 30 seconds, then unpacks it. A
// timeout is recorded as a failure but does not return, so result() may still block afterwards.
// The future has to end with a receipt or an error; a cancelled one carries neither, which is why
// the cancellation test inspects its future directly.
Outcome await(QFuture<VexaFeedbackReceipt> future)
{
    EXPECT_TRUE(processEventsUntil([&] { return future.isFinished(); }, 30000));
    try {
        // result() rethrows the exception stored in the future, so a failed upload reaches the
        // catch below. An exception of another type is not caught here and fails the calling test.
        return future.result();
    } catch (const VexaFeedbackError& error) {
        return error;
    }
}

// The content is just the letter x repeated, not a real image: the tests using this helper depend
// on the number, size and names of the files. QByteArray(size, 'x') allocates the full size, so a
// 5 MB case really holds 5 MB.
VexaFeedbackScreenshot shot(const QString& name, qint64 size, const QString& mime = "image/png")
{
    return VexaFeedbackScreenshot(QUuid::createUuid(), name, mime, QByteArray(size, 'x'));
}

// The defaults form a valid report: a well-formed email address and a message well over ten
// characters. When a test changes one field and the outcome changes, that field is the cause.
struct Submission {
    QString appName = QStringLiteral("VexaDisk");
    VexaAppVersion version{QStringLiteral("1.4.0"), QStringLiteral("112")};
    VexaFeedbackKind kind = VexaFeedbackKind::bug;
    QString email = QStringLiteral("ada@example.org");
    QString senderName = QStringLiteral("Ada");
    QString subject = QStringLiteral("Eject hangs");
    QString message = QStringLiteral("Eject All never finishes on my USB stick.");
    QList<VexaFeedbackScreenshot> screenshots;
    VexaLanguage language = VexaLanguage::en;
    // Left unset, the address is resolved from the environment, the stored setting or the built-in
    // host. Tests that send therefore point this at their local server, so that no test report
    // goes out to the real one.
    std::optional<QString> baseURL;

    // The session is borrowed, not owned, and must outlive the upload; destroying it earlier
    // cancels the future. Sending leaves the form unchanged, so one Submission can be altered and
    // sent again.
    QFuture<VexaFeedbackReceipt> send(QNetworkAccessManager& session) const
    {
        return VexaFeedbackService::submit(appName, version, kind, email, senderName, subject,
                                           message, screenshots, language, baseURL, session);
    }
};

} // namespace

// Checks each kind in both directions, value to raw text and back, because the raw text is what
// the upload and the web address carry. The table is written in the expected display order, so it
// also serves as the reference for allCases.
TEST(VexaFeedbackKind, RawValuesSymbolsAndTitles)
{
    struct Case {
        VexaFeedbackKind kind;
        const char* raw;
        const char* symbol;
        const char* en;
        const char* tr;
    };
    const Case cases[] = {
        {VexaFeedbackKind::bug, "bug", "ladybug.fill", "Bug Report", "Hata Bildirimi"},
        {VexaFeedbackKind::feature, "feature", "sparkles", "Feature & Improvement",
         "Özellik & İyileştirme"},
        {VexaFeedbackKind::newApp, "new_app", "lightbulb.fill", "New App Idea",
         "Yeni Program Fikri"},
        {VexaFeedbackKind::general, "general", "bubble.left.and.bubble.right.fill",
         "General Feedback", "Genel Görüş"},
    };
    QList<VexaFeedbackKind> order;
    for (const Case& c : cases) {
        order.append(c.kind);
        EXPECT_EQ(rawValue(c.kind), c.raw);
        EXPECT_EQ(fromRawValue<VexaFeedbackKind>(QString::fromUtf8(c.raw)), c.kind);
        EXPECT_EQ(VexaFeedbackKinds::symbolName(c.kind), c.symbol);
        EXPECT_EQ(VexaFeedbackKinds::title(c.kind, VexaLanguage::en), QString::fromUtf8(c.en));
        EXPECT_EQ(VexaFeedbackKinds::title(c.kind, VexaLanguage::tr), QString::fromUtf8(c.tr));
    }
    // Compares order as well as content: a kind that is missing from the table, added to the
    // enum's list or moved makes this fail.
    EXPECT_EQ(allCases<VexaFeedbackKind>(), order);
    // Raw values match exactly. "Bug" differs in case, "newApp" is the enumerator's spelling and
    // not the raw "new_app", and neither a space nor empty text maps to a default kind.
    for (const char* other : {"Bug", "newApp", "new app", ""})
        EXPECT_FALSE(fromRawValue<VexaFeedbackKind>(QString::fromUtf8(other))) << other;
}

// The error objects are built before a language is chosen, and the same object is then asked in
// English and in Turkish. This shows that the text is made when it is requested, not stored when
// the error is created.
TEST(VexaFeedbackError, DescriptionsFollowTheCurrentInterfaceLanguage)
{
    struct Case {
        VexaFeedbackError error;
        const char* en;
        const char* tr;
    };
    // The number given to the two screenshot errors ends up in the sentence, so 5 reads as "up to
    // 5 screenshots" or "5 MB". A server's rejection is shown word for word in both languages,
    // while a network reason is quoted inside a translated sentence.
    const Case cases[] = {
        {VexaFeedbackError::tooManyScreenshots(5), "You can attach up to 5 screenshots.",
         "En fazla 5 ekran görüntüsü ekleyebilirsiniz."},
        {VexaFeedbackError::screenshotTooLarge(5), "Each screenshot must be smaller than 5 MB.",
         "Her ekran görüntüsü en fazla 5 MB olabilir."},
        {VexaFeedbackError::serverRejected("Spam detected"), "Spam detected", "Spam detected"},
        {VexaFeedbackError::networkFailure("Connection refused"),
         "Could not reach corvanton.com (Connection refused). You can open the feedback page in "
         "your browser instead.",
         "corvanton.com adresine ulaşılamadı (Connection refused). Dilerseniz tarayıcıdan "
         "göndermeyi deneyebilirsiniz."},
        {VexaFeedbackError::invalidEndpoint(), "Feedback server address could not be resolved.",
         "Geri bildirim sunucu adresi çözümlenemedi."},
        {VexaFeedbackError::invalidEmail(), "Please enter a valid email address.",
         "Lütfen geçerli bir e-posta adresi girin."},
        {VexaFeedbackError::messageTooShort(),
         "Please write a bit more detail (at least 10 characters).",
         "Lütfen en az 10 karakterlik kısa bir açıklama yazın."},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends this guard before the Turkish one is created; with both alive
            // in one scope, their environment changes would overlap.
            InterfaceLanguage english("en");
            EXPECT_EQ(c.error.localizedDescription(), QString::fromUtf8(c.en));
        }
        {
            InterfaceLanguage turkish("tr");
            EXPECT_EQ(c.error.localizedDescription(), QString::fromUtf8(c.tr));
        }
    }
    // The host named is the built-in one's.
    EXPECT_EQ(QUrl(VexaFeedbackService::defaultBaseURL).host(), VexaFeedbackService::defaultHost());
    EXPECT_EQ(QUrl(VexaFeedbackService::defaultBaseURL).scheme(), "https");
    // The path has to be empty because "/en/feedback" and "/api/v1/feedback" are appended straight
    // to the base; a trailing slash here would produce a double one.
    EXPECT_EQ(QUrl(VexaFeedbackService::defaultBaseURL).path(), "");
}

// The order is the caller's override, the environment variable, the stored setting, then the
// built-in address. Blank text counts as absent and lets the next source decide.
TEST(VexaFeedbackService, BaseAddressComesFromTheFirstSourceThatIsNotBlank)
{
    struct Case {
        std::optional<QString> override;
        std::optional<QByteArray> environment;
        std::optional<QString> stored;
        QString expected;
    };
    const QString builtIn = VexaFeedbackService::defaultBaseURL;
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, builtIn},
        {" https://a.example/ ", "https://b.example", "https://c.example", "https://a.example"},
        {"  \t", "https://b.example//", "https://c.example", "https://b.example"},
        {std::nullopt, QByteArray(" \n"), QString("\thttp://127.0.0.1:8080/x/ "),
         "http://127.0.0.1:8080/x"},
        {std::nullopt, std::nullopt, QString("   "), builtIn},
        {QString(" // "), std::nullopt, std::nullopt, ""}, // only slashes counts, and is empty
        {QString("/https://a.example/feedback/"), std::nullopt, std::nullopt,
         "https://a.example/feedback"},
    };
    for (const Case& c : cases) {
        // A new home for each row, so that a value stored by one row is not found by the next.
        TempHome home;
        // A row without a value still needs this guard: it keeps a variable set in the developer's
        // shell from taking the place of the stored or built-in address.
        ScopedEnv environment(VexaFeedbackService::baseURLEnvironmentVariable, c.environment);
        // The write has to succeed before the check means anything; otherwise the row would
        // quietly test the fallback to the built-in address.
        if (c.stored)
            ASSERT_TRUE(VexaUserDefaults::standard().setValue(
                VexaFeedbackService::baseURLDefaultsKey, *c.stored));
        EXPECT_EQ(VexaFeedbackService::resolvedBaseURL(c.override), c.expected);
    }
}

// Spaces and punctuation are dropped, not replaced by a dash, so a name made of nothing else gives
// an empty slug. The callers have to cope with that, and the address and upload tests below cover
// it.
TEST(VexaFeedbackService, SlugKeepsLettersMarksAndDigitsInLowerCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Vexa Disk 2", "vexadisk2"},
        {"VexaDisk", "vexadisk"},
        {"  --!!--  ", ""},
        {"", ""},
        {"Işık Ölçer", "işıkölçer"}, // not the Turkish locale's rules: I becomes i
        {"e\u0301te\u0301-2", "e\u0301te\u03012"},
        {"Ⅻ Clock½", "ⅻclock½"},
    };
    for (const auto& [name, slug] : cases)
        EXPECT_EQ(VexaFeedbackService::normalizedAppSlug(QString::fromUtf8(name)),
                  QString::fromUtf8(slug))
            << name;
}

TEST(VexaFeedbackService, SystemDescriptionNamesTheDistributionKernelAndProcessor)
{
    const QString description = VexaFeedbackService::currentOSDescription();
    // Exactly three numeric parts must be followed by the bracket, so a kernel release such as
    // "6.8.0-45-generic" has to appear as "6.8.0". The pattern fixes the shape; the two checks
    // after it compare the ends with what Qt reports for this machine.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^.+ · Linux \\d+\\.\\d+\\.\\d+ \\([^)]+\\)$"))
                    .match(description)
                    .hasMatch())
        << description.toStdString();
    EXPECT_TRUE(description.startsWith(QSysInfo::prettyProductName()));
    EXPECT_TRUE(description.endsWith(QSysInfo::currentCpuArchitecture() + QLatin1Char(')')));
}

// The display name is tried first, then the bundle name, then the name of the running executable.
// A value counts if it is a string with something left after trimming, so the blank display name
// and the integer 3 are both passed over.
TEST(VexaFeedbackService, AppNameComesFromTheBundleElseTheProcess)
{
    struct Case {
        const char* infoBody;
        // Null stands for the process name, which is known at run time and so cannot be written in
        // the table.
        const char* expected;
    };
    // Reads the name of the test program through the Linux /proc link, independently of the
    // service, so the expectation still holds if the test binary is renamed.
    const QString process =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName();
    const Case cases[] = {
        {"<key>CFBundleDisplayName</key><string> Vexa Disk </string>"
         "<key>CFBundleName</key><string>VexaDisk</string>",
         "Vexa Disk"},
        {"<key>CFBundleDisplayName</key><string>  </string>"
         "<key>CFBundleName</key><string>VexaDisk</string>",
         "VexaDisk"},
        {"<key>CFBundleDisplayName</key><integer>3</integer>", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        writeFile(dir.path() + "/Test.app/Contents/Info.plist",
                  xmlPlist(QStringLiteral("<dict>") + QString::fromUtf8(c.infoBody) +
                           QStringLiteral("</dict>")));
        const VexaBundle bundle(dir.path() + "/Test.app");
        const QString expected = c.expected ? QString::fromUtf8(c.expected) : process;
        // The fallback argument differs from each expected name, which shows that the process name
        // is preferred to it. The same goes for the empty bundle checked after the loop.
        EXPECT_EQ(VexaFeedbackService::resolvedCurrentAppName(bundle, " Fallback "), expected);
    }
    EXPECT_EQ(VexaFeedbackService::resolvedCurrentAppName(VexaBundle(), "x"), process);
}

// Compares the address and the query separately. The query is compared as a list, so a changed
// order or an extra or missing parameter fails the test.
TEST(VexaFeedbackService, WebFormAddressCarriesPathAndQueryInOrder)
{
    TempHome home;
    // With the variable unset and a fresh home, a row without a base resolves to the built-in
    // address on whatever machine runs the test.
    ScopedEnv environment(VexaFeedbackService::baseURLEnvironmentVariable, std::nullopt);
    const QString os = VexaFeedbackService::currentOSDescription();
    using Items = QList<std::pair<QString, QString>>;
    struct Case {
        QString appName;
        VexaAppVersion version;
        VexaFeedbackKind kind;
        VexaLanguage language;
        std::optional<QString> base;
        QString address; // scheme, host, port and path; "" for no address
        Items items;
    };
    const VexaAppVersion v140{QStringLiteral("1.4.0"), QStringLiteral("112")};
    const QString builtIn = VexaFeedbackService::defaultBaseURL;
    // The version item is the short version; the build number 112 is not sent. The operating
    // system text depends on the machine, so it is taken from the service and its format is tested
    // separately above.
    const Items full{{"type", "feature"},
                     {"source", "desktop_app"},
                     {"os", os},
                     {"app", "vexadisk"},
                     {"version", "1.4.0"}};
    // The path follows the language: Turkish has its own page name, and Brazilian Portuguese is
    // written "pt-BR" with a hyphen. "//" ends in no address because trimming the slashes leaves
    // an empty base, and that does not fall back to the built-in host.
    const Case cases[] = {
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, std::nullopt,
         builtIn + "/en/feedback", full},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::tr, std::nullopt,
         builtIn + "/tr/geri-bildirim", full},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::ptBR, "https://x.example/",
         "https://x.example/pt-BR/feedback", full},
        // The app's own slug also for a new-app idea; nothing for an empty slug or version.
        {"Vexa Disk",
         {},
         VexaFeedbackKind::newApp,
         VexaLanguage::de,
         std::nullopt,
         builtIn + "/de/feedback",
         {{"type", "new_app"}, {"source", "desktop_app"}, {"os", os}, {"app", "vexadisk"}}},
        {"!!",
         v140,
         VexaFeedbackKind::bug,
         VexaLanguage::en,
         std::nullopt,
         builtIn + "/en/feedback",
         {{"type", "bug"}, {"source", "desktop_app"}, {"os", os}, {"version", "1.4.0"}}},
        {"VexaDisk",
         {QStringLiteral("1.4 beta&x=+"), {}},
         VexaFeedbackKind::feature,
         VexaLanguage::en,
         std::nullopt,
         builtIn + "/en/feedback",
         {{"type", "feature"},
          {"source", "desktop_app"},
          {"os", os},
          {"app", "vexadisk"},
          {"version", "1.4 beta&x=+"}}},
        // Plain http only to this machine; nothing but an absolute web address.
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, "http://127.0.0.1:8080",
         "http://127.0.0.1:8080/en/feedback", full},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, "http://[::1]:8080",
         "http://[::1]:8080/en/feedback", full},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, "http://localhost",
         "http://localhost/en/feedback", full},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, "http://x.example", "", {}},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, "file:///etc", "", {}},
        {"VexaDisk",
         v140,
         VexaFeedbackKind::feature,
         VexaLanguage::en,
         "javascript:alert(1)",
         "",
         {}},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, "x.example", "", {}},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, "//", "", {}},
        {"VexaDisk", v140, VexaFeedbackKind::feature, VexaLanguage::en, "https://a b", "", {}},
    };
    for (const Case& c : cases) {
        const auto url =
            VexaFeedbackService::webFeedbackURL(c.appName, c.version, c.kind, c.language, c.base);
        if (c.address.isEmpty()) {
            EXPECT_FALSE(url) << url->toString().toStdString();
            continue;
        }
        ASSERT_TRUE(url) << c.address.toStdString();
        EXPECT_EQ(url->adjusted(QUrl::RemoveQuery).toString(), c.address);
        Items items;
        // The query is split at & and = before its parts are decoded, so an escaped & comes back
        // as part of one value and "1.4 beta&x=+" has to survive as a single item.
        for (const auto& [name, value] : QUrlQuery(*url).queryItems(QUrl::FullyDecoded))
            items.append({name, value});
        EXPECT_EQ(items, c.items) << c.address.toStdString();
        // A space is sent as %20, and the query's own signs inside a value are escaped.
        const QString encoded = url->toString(QUrl::FullyEncoded);
        EXPECT_FALSE(encoded.contains(QLatin1Char(' ')));
        // The row's "1.4 beta&x=+" turns into 1.4%20beta%26x%3D%2B. A raw & would start a new
        // parameter, and many servers read a raw + as a space. The version is the last item, so
        // looking at the end is enough.
        if (c.version.shortVersion.contains(QLatin1Char(' ')))
            EXPECT_TRUE(encoded.endsWith("version=1.4%20beta%26x%3D%2B")) << encoded.toStdString();
    }
}

// The server parses this text by its exact line breaks and delimiters, so the whole body is
// compared. It also shows that a field with an empty value is left out and that fields come before
// files.
TEST(VexaFeedbackService, MultipartBodyIsBuiltByteForByte)
{
    // The quote and the line break are removed from the first name, giving "abc.png", because they
    // would end the quoted file name or its header line. The explicit length 8 is needed since the
    // data holds a zero byte, where a plain C string would stop. The second name shows that other
    // letters go out as raw UTF-8.
    const QList<VexaFeedbackScreenshot> screenshots{
        VexaFeedbackScreenshot(QUuid::createUuid(), "a\"b\r\nc.png", "image/png",
                               QByteArray("\x89PNG\r\n\x00\xff", 8)),
        VexaFeedbackScreenshot(QUuid::createUuid(), "ş.jpg", "image/jpeg", QByteArray("J")),
    };
    const QByteArray body = VexaFeedbackService::buildMultipartBody(
        "B-1", {{"type", "bug"}, {"sender_name", ""}, {"message", "çok güzel\r\nsatır"}},
        screenshots);
    const QByteArray expected =
        QByteArray("--B-1\r\n"
                   "Content-Disposition: form-data; name=\"type\"\r\n"
                   "\r\n"
                   "bug\r\n"
                   "--B-1\r\n"
                   "Content-Disposition: form-data; name=\"message\"\r\n"
                   "\r\n") +
        QStringLiteral("çok güzel\r\nsatır").toUtf8() +
        QByteArray(
            "\r\n"
            "--B-1\r\n"
            "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"abc.png\"\r\n"
            "Content-Type: image/png\r\n"
            "\r\n") +
        QByteArray("\x89PNG\r\n\x00\xff", 8) +
        QByteArray("\r\n"
                   "--B-1\r\n"
                   "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"") +
        QStringLiteral("ş.jpg").toUtf8() +
        QByteArray("\"\r\n"
                   "Content-Type: image/jpeg\r\n"
                   "\r\n"
                   "J\r\n"
                   "--B-1--\r\n");
    EXPECT_EQ(body, expected);
    // With its one field empty and no files there is no part to write, so the closing delimiter is
    // all that remains.
    EXPECT_EQ(VexaFeedbackService::buildMultipartBody("B-1", {{"a", ""}}, {}), "--B-1--\r\n");
}

// Each refused row fails one check, apart from the row that breaks several rules at once and must
// report the email. The accepted rows sit right at the limits, so a limit moved by one is noticed.
TEST(VexaFeedbackService, InputIsCheckedInOrderBeforeAnythingIsSent)
{
    coreApplication();
    TestHttpServer server;
    QNetworkAccessManager session;
    using Kind = VexaFeedbackError::Kind;
    const QString local = server.baseUrl();
    // One more than the five allowed; its first five entries serve as the accepted case.
    const QList<VexaFeedbackScreenshot> six{shot("1", 1), shot("2", 1), shot("3", 1),
                                            shot("4", 1), shot("5", 1), shot("6", 1)};
    struct Case {
        QString email;
        QString message;
        QList<VexaFeedbackScreenshot> screenshots;
        std::optional<QString> base;
        std::optional<Kind> failure; // none: the upload is sent
    };
    const Case cases[] = {
        {"", "A long enough message", {}, local, Kind::invalidEmail},
        {"a@b.", "A long enough message", {}, local, Kind::invalidEmail}, // four characters
        {"ab.cd", "A long enough message", {}, local, Kind::invalidEmail},
        {"ab@cd", "A long enough message", {}, local, Kind::invalidEmail},
        {" a@b.c ", "A long enough message", {}, local, std::nullopt},
        {"bad", "short", six, "ftp://x", Kind::invalidEmail}, // the first failing check decides
        {"a@b.c", "  123456789  ", {}, local, Kind::messageTooShort},
        {"a@b.c", "  1234567890 ", {}, local, std::nullopt},
        {"a@b.c",
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
         {},
         local,
         Kind::messageTooShort}, // nine characters of two code points each
        {"a@b.c", "1234567890", six, local, Kind::tooManyScreenshots},
        {"a@b.c", "1234567890", six.mid(0, 5), local, std::nullopt},
        {"a@b.c", "1234567890", {shot("big", 0x500001)}, local, Kind::screenshotTooLarge},
        {"a@b.c", "1234567890", {shot("max", 0x500000)}, local, std::nullopt},
        {"a@b.c", "1234567890", {}, "http://192.0.2.1", Kind::invalidEndpoint},
        {"a@b.c", "1234567890", {}, "/", Kind::invalidEndpoint},
    };
    server.setReply("POST", "/api/v1/feedback", HttpReply::json(200, "{}"));
    // Counts the uploads that should have arrived. Comparing it with the server's count after each
    // row catches a request that went out although the input was refused.
    int sent = 0;
    for (const Case& c : cases) {
        Submission submission;
        submission.email = c.email;
        submission.message = c.message;
        submission.screenshots = c.screenshots;
        submission.baseURL = c.base;
        QFuture<VexaFeedbackReceipt> future = submission.send(session);
        // No events are processed between send and this check, so a refusal has to be in the
        // future already when submit returns.
        if (c.failure) {
            // Refused at once, nothing sent.
            ASSERT_TRUE(future.isFinished()) << c.email.toStdString();
            const Outcome outcome = await(future);
            ASSERT_TRUE(std::holds_alternative<VexaFeedbackError>(outcome));
            const VexaFeedbackError& error = std::get<VexaFeedbackError>(outcome);
            EXPECT_EQ(error.kind(), *c.failure) << c.email.toStdString();
            // The error carries the limit, not the offending value: 5 files for the row with six,
            // and 5 MB for the row one byte over.
            if (error.kind() == Kind::tooManyScreenshots ||
                error.kind() == Kind::screenshotTooLarge)
                EXPECT_EQ(error.number(), 5);
        } else {
            ++sent;
            EXPECT_TRUE(std::holds_alternative<VexaFeedbackReceipt>(await(future)));
        }
        EXPECT_EQ(server.requestCount(), sent);
    }
    EXPECT_EQ(server.request(0).body.contains("\r\n\r\na@b.c\r\n"), true); // sent trimmed
}

// Follows one report from padded input to the exact bytes on the wire, then sends a second one
// with the same form to see what changes.
TEST(VexaFeedbackService, UploadSendsTheFormWithItsHeaders)
{
    coreApplication();
    TestHttpServer server;
    QNetworkAccessManager session;
    server.setReply("POST", "/api/v1/feedback", HttpReply::json(200, "{}"));

    Submission submission;
    submission.appName = QStringLiteral("VexaDisk");
    submission.kind = VexaFeedbackKind::bug;
    submission.email = QStringLiteral("  ada@example.org ");
    // A name of blanks becomes empty when trimmed, so the expected body below has no sender_name
    // part.
    submission.senderName = QStringLiteral("   ");
    // Trimmed to "ab", this is not sent as the subject. The upload carries one made from the app
    // name and the kind's title in the chosen language, here Turkish.
    submission.subject = QStringLiteral(" ab ");
    submission.message = QStringLiteral("\n Eject All never finishes. \n");
    submission.version = {QStringLiteral("1.4.0"), QStringLiteral("112")};
    submission.language = VexaLanguage::tr;
    submission.screenshots = {VexaFeedbackScreenshot(QUuid::createUuid(), "shot.png", "image/png",
                                                     QByteArray("PNGDATA"))};
    // The trailing slash must not show up in the request target, which is expected to be
    // "/api/v1/feedback" with a single slash.
    submission.baseURL = server.baseUrl() + "/";
    const Outcome outcome = await(submission.send(session));
    ASSERT_TRUE(std::holds_alternative<VexaFeedbackReceipt>(outcome));
    ASSERT_EQ(server.requestCount(), 1);

    const HttpRequestRecord request = server.request(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/feedback");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "CorvantOn/VexaDisk VexaKit");
    // A missing header turns into empty text here, which then fails the pattern below instead of
    // reading an empty optional.
    const QByteArray contentType = request.header("Content-Type").value_or("");
    // The boundary contains a new UUID for each upload, so it cannot be written into the test. It
    // is captured from the header and used to build the expected body, which also proves that
    // header and body agree on it.
    const QRegularExpressionMatch boundary =
        QRegularExpression(
            QStringLiteral("^multipart/form-data; boundary=(VexaFeedback-[0-9A-F]{8}-"
                           "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"))
            .match(QString::fromUtf8(contentType));
    ASSERT_TRUE(boundary.hasMatch()) << contentType.toStdString();
    const QByteArray b = boundary.captured(1).toUtf8();

    // Builds one text field as the service should: delimiter, disposition, blank line, value and
    // line break. The length sent is in bytes, so the value is converted to UTF-8 here.
    const auto part = [&](const char* name, const QString& value) {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
               value.toUtf8() + "\r\n";
    };
    const QByteArray expected =
        part("type", "bug") + part("program_slug", "vexadisk") + part("program_name", "VexaDisk") +
        part("email", "ada@example.org") +
        part("subject", QStringLiteral("VexaDisk — Hata Bildirimi")) +
        part("message", "Eject All never finishes.") + part("app_version", "1.4.0") +
        part("os_info", VexaFeedbackService::currentOSDescription()) + part("locale", "tr") +
        part("source", "desktop_app") + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"screenshots[]\"; filename=\"shot.png\"\r\n"
        "Content-Type: image/png\r\n\r\nPNGDATA\r\n--" +
        b + "--\r\n";
    EXPECT_EQ(request.body, expected);
    EXPECT_EQ(request.header("Content-Length"), QByteArray::number(expected.size()));

    // A new-app idea goes to "new_app", and each upload has its own boundary.
    submission.kind = VexaFeedbackKind::newApp;
    // This name yields an empty slug, but it still appears as typed in the program name and the
    // subject. Unlike the web address, which keeps the app's own slug for a new idea, the upload
    // puts "new_app" in that place.
    submission.appName = QStringLiteral("!!");
    // An empty version leaves the app_version part out altogether instead of sending it without a
    // value.
    submission.version = {};
    ASSERT_TRUE(std::holds_alternative<VexaFeedbackReceipt>(await(submission.send(session))));
    const HttpRequestRecord second = server.request(1);
    EXPECT_TRUE(second.body.contains("name=\"program_slug\"\r\n\r\nnew_app\r\n"));
    EXPECT_FALSE(second.body.contains("name=\"app_version\""));
    EXPECT_TRUE(second.body.contains(
        QStringLiteral("name=\"subject\"\r\n\r\n!! — Yeni Program Fikri\r\n").toUtf8()));
    // Apart from the boundary the header is fixed text, so two different headers mean two
    // different boundaries.
    EXPECT_NE(second.header("Content-Type"), request.header("Content-Type"));
}

// The name is dropped from the User-Agent as a whole, not cut or cleaned, and the upload itself
// still succeeds.
TEST(VexaFeedbackService, AnAppNameThatWouldBreakTheHeaderIsLeftOutOfIt)
{
    coreApplication();
    TestHttpServer server;
    QNetworkAccessManager session;
    server.setReply("POST", "/api/v1/feedback", HttpReply::json(200, "{}"));
    Submission submission;
    submission.appName = QStringLiteral("VexaDisk\r\nX-Injected: 1");
    submission.baseURL = server.baseUrl() + "/";
    ASSERT_TRUE(std::holds_alternative<VexaFeedbackReceipt>(await(submission.send(session))));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.request(0).header("User-Agent"), "CorvantOn VexaKit");
    // A raw line break would end the User-Agent line, and the server would read the rest of the
    // name as a header of its own.
    EXPECT_FALSE(server.request(0).hasHeader("X-Injected"));
}

// A success status gives a receipt even if the body is empty, not JSON or not an object, so a user
// whose report was accepted does not see an error. With an error status the server's message is
// shown, or "HTTP" and the status when there is none.
TEST(VexaFeedbackService, RepliesBecomeReceiptsOrRejections)
{
    coreApplication();
    TestHttpServer server;
    QNetworkAccessManager session;
    struct Case {
        HttpReply reply;
        VexaLanguage language;
        std::optional<VexaFeedbackReceipt> receipt;
        QString rejection; // serverRejected's text when there is no receipt
    };
    const QString thanksEn = QStringLiteral("Thank you! Your feedback has been received.");
    const QString thanksTr = QStringLiteral("Teşekkürler! Geri bildiriminiz bize ulaştı.");
    // Each field falls back separately. In the second row the code 7 is not text and 1.5 is not a
    // whole number, so "VEXA-FB-OK" and the 2 files sent take their place, while the empty message
    // is text and is kept. In the third row a count of 0 is a real value and stays, and the
    // missing message becomes the thanks in the submission's language.
    const Case cases[] = {
        {HttpReply::json(200,
                         R"({"reference_code":"FB-42","attachments_count":1,"message":"Got it"})"),
         VexaLanguage::en,
         VexaFeedbackReceipt{"FB-42", 1, "Got it"},
         {}},
        {HttpReply::json(201, R"({"reference_code":7,"attachments_count":1.5,"message":""})"),
         VexaLanguage::en,
         VexaFeedbackReceipt{"VEXA-FB-OK", 2, ""},
         {}},
        {HttpReply::json(200, R"({"attachments_count":0})"),
         VexaLanguage::tr,
         VexaFeedbackReceipt{"VEXA-FB-OK", 0, thanksTr},
         {}},
        {HttpReply::text(200, ""),
         VexaLanguage::en,
         VexaFeedbackReceipt{"VEXA-FB-OK", 2, thanksEn},
         {}},
        {HttpReply::text(200, "<html>ok</html>", "text/html"),
         VexaLanguage::tr,
         VexaFeedbackReceipt{"VEXA-FB-OK", 2, thanksTr},
         {}},
        {HttpReply::json(200, R"(["FB-1"])"),
         VexaLanguage::en,
         VexaFeedbackReceipt{"VEXA-FB-OK", 2, thanksEn},
         {}},
        {HttpReply::json(422, R"({"message":"E-posta alanı geçersiz."})"), VexaLanguage::en,
         std::nullopt, QStringLiteral("E-posta alanı geçersiz.")},
        {HttpReply::json(422, R"({"message":""})"), VexaLanguage::en, std::nullopt, "HTTP 422"},
        {HttpReply::text(500, ""), VexaLanguage::en, std::nullopt, "HTTP 500"},
        {HttpReply::text(503, "Service Unavailable"), VexaLanguage::en, std::nullopt, "HTTP 503"},
    };
    for (const Case& c : cases) {
        // Queues one reply for the one upload of this row, so a single server can answer the rows
        // in turn.
        server.enqueue("POST", "/api/v1/feedback", c.reply);
        Submission submission;
        submission.language = c.language;
        // Two files, so that the fallback count of 2 can be told apart from the counts 0 and 1
        // that replies give.
        submission.screenshots = {shot("a.png", 10), shot("b.png", 10)};
        submission.baseURL = server.baseUrl();
        const Outcome outcome = await(submission.send(session));
        if (c.receipt) {
            ASSERT_TRUE(std::holds_alternative<VexaFeedbackReceipt>(outcome)) << c.reply.status;
            EXPECT_EQ(std::get<VexaFeedbackReceipt>(outcome), *c.receipt);
        } else {
            ASSERT_TRUE(std::holds_alternative<VexaFeedbackError>(outcome)) << c.reply.status;
            const VexaFeedbackError& error = std::get<VexaFeedbackError>(outcome);
            EXPECT_EQ(error.kind(), VexaFeedbackError::Kind::serverRejected);
            EXPECT_EQ(error.localizedDescription(), c.rejection);
        }
    }
}

// Covers two ways to get no HTTP answer: a connection closed after the request, and a port that no
// longer accepts one. Both must be reported as network failures, not as rejections by the server.
TEST(VexaFeedbackService, TransportFailuresAreNetworkFailures)
{
    coreApplication();
    QNetworkAccessManager session;
    Submission submission;
    {
        // The server lives in this block alone, while the submission outside keeps its address.
        // The second send therefore goes to the port that has just been closed.
        TestHttpServer server;
        HttpReply dropped;
        dropped.closeWithoutReply = true;
        server.setReply("POST", "/api/v1/feedback", dropped);
        submission.baseURL = server.baseUrl();
        const Outcome outcome = await(submission.send(session));
        ASSERT_TRUE(std::holds_alternative<VexaFeedbackError>(outcome));
        EXPECT_EQ(std::get<VexaFeedbackError>(outcome).kind(),
                  VexaFeedbackError::Kind::networkFailure);
        // The reason must not be empty, because the message shown to the user quotes it in
        // brackets.
        EXPECT_FALSE(std::get<VexaFeedbackError>(outcome).text().isEmpty());
    }
    // Nobody listens on the port any more.
    const Outcome refused = await(submission.send(session));
    ASSERT_TRUE(std::holds_alternative<VexaFeedbackError>(refused));
    EXPECT_EQ(std::get<VexaFeedbackError>(refused).kind(), VexaFeedbackError::Kind::networkFailure);
}

TEST(VexaFeedbackService, AnUploadWhoseSessionGoesAwayIsCancelled)
{
    coreApplication();
    TestHttpServer server;
    HttpReply slow = HttpReply::json(200, "{}");
    slow.framing = HttpReply::Framing::chunked;
    slow.ending = HttpReply::Ending::stall; // the reply never ends
    server.setReply("POST", "/api/v1/feedback", slow);
    // Held by pointer so that the test can destroy the session in the middle of an upload.
    auto session = std::make_unique<QNetworkAccessManager>();
    Submission submission;
    submission.baseURL = server.baseUrl();
    QFuture<VexaFeedbackReceipt> future = submission.send(*session);
    // Waits until the request has reached the server; destroying the session earlier could test an
    // upload that had not really begun.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_FALSE(future.isFinished());
    // Destroying the manager also destroys the replies it owns. The future still has to finish, or
    // code waiting for it would wait forever.
    session.reset();
    EXPECT_TRUE(processEventsUntil([&] { return future.isFinished(); }));
    // The end is a cancellation and not a network failure, so there is no error to show. result()
    // is not called, since there is no result to fetch.
    EXPECT_TRUE(future.isCanceled());
}
