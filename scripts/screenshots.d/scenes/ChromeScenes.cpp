// Scenes of the kit's app chrome (Sources/VexaKit/Design/Chrome): the version badge button, the
// version-and-logs sheet, the feedback button and the feedback composer.

#include "VexaScreenshots.h"

#include "Design/Chrome/VexaFeedbackComposerController.h"
#include "Design/Chrome/VexaVersionAndLogsController.h"
#include "Utilities/VexaAppLogger.h"

#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// Draws the version badge, the version-and-logs sheet and the feedback sheet with sample data. A
// sheet scene passes renderQml() a QML text and a callback from withObject(), which builds a
// controller for the engine and registers it under the name used in the text. Controllers and the
// local upload server are children of the engine, so they live through the render. The feedback
// form is filled, and where needed submitted, through its controller before the sheet is drawn.
// The text below starts each QML document of these scenes.
const QByteArray imports = "import QtQuick\nimport QtQuick.Controls.Basic\nimport VexaKit.Design\n";

// Processes events instead of blocking, so that sockets in this thread make progress while the
// caller waits. The condition is tested before the first pass; after 5 seconds the function
// returns without a sign that it gave up.
void waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A log of a few entries of every level, in a folder that lives as long as the engine.
VexaAppLogger* sampleLogger(QQmlEngine& engine, bool withEntries)
{
    // Both are on the heap because the sheet needs the log after this function has returned. They
    // have no parent, so the handler below frees them.
    auto* dir = new QTemporaryDir;
    auto* logger = new VexaAppLogger(
        QStringLiteral("VexaDisk"), dir->path(), VexaAppLogger::kDefaultMaxFileBytes,
        VexaAppLogger::kDefaultMaxRotatedFiles,
        [] { return VexaAppVersion(QStringLiteral("1.4.0"), QStringLiteral("112")); });
    // The logger goes before its folder, as its files are there and QTemporaryDir removes the
    // folder from disk when deleted.
    QObject::connect(&engine, &QObject::destroyed, [dir, logger] {
        delete logger;
        delete dir;
    });
    if (withEntries) {
        logger->debug(QStringLiteral("Scanning 4 disks"), QStringLiteral("disks"));
        logger->info(QStringLiteral("Launched VexaDisk 1.4.0 (112) on Debian GNU/Linux 12"),
                     QStringLiteral("lifecycle"));
        logger->info(QStringLiteral("Mounted disk4s1 at /media/USB STICK"),
                     QStringLiteral("mount"));
        logger->warn(QStringLiteral("Volume \"WINDOWS\" is NTFS and was mounted read-only; "
                                    "writing to it needs a driver that supports NTFS writes."),
                     QStringLiteral("ntfs"));
        logger->error(QStringLiteral("Could not eject disk5: the volume is busy (held by 2 "
                                     "processes)."),
                      QStringLiteral("eject"));
        logger->info(QStringLiteral("Benchmark finished: 1843.2 MB/s read, 1520.7 MB/s write"),
                     QStringLiteral("benchmark-results"));
    }
    return logger;
}

QList<VexaReleaseLogRecord> sampleReleases()
{
    // Summaries are decoded as UTF-8, since the Turkish ones have letters outside Latin-1. A
    // release without details still gets a "tr" entry, holding an empty list.
    const auto record = [](const char* timestamp, const char* to, qint64 build, const char* bump,
                           const char* section, const char* summary, const char* summaryTr,
                           QStringList details, QStringList detailsTr) {
        VexaReleaseLogRecord r;
        r.timestamp = QString::fromLatin1(timestamp);
        r.app = QStringLiteral("VexaDisk");
        r.toVersion = QString::fromLatin1(to);
        r.toBuild = build;
        r.bumpKind = QString::fromLatin1(bump);
        r.section = QString::fromLatin1(section);
        r.summary = QString::fromUtf8(summary);
        r.summaryI18n.insert(QStringLiteral("tr"), QString::fromUtf8(summaryTr));
        r.details = details;
        r.detailsI18n.insert(QStringLiteral("tr"), detailsTr);
        return r;
    };
    // Newest first; the first record has the version and build, 1.4.0 (112), that
    // sheetController() sets as the app's own.
    return {
        record("2025-03-14T09:26:53Z", "1.4.0", 112, "minor", "Added",
               "NVMe health score and a faster drive scan.",
               "NVMe sağlık puanı ve daha hızlı sürücü taraması.",
               {"Health score from the SMART log", "Drive list refreshes twice as fast"},
               {"SMART kaydından sağlık puanı", "Sürücü listesi iki kat hızlı yenilenir"}),
        record("2025-02-02T12:00:00Z", "1.3.1", 108, "patch", "Fixed",
               "Eject All no longer stops at the first busy drive.",
               "Tümünü Çıkar artık ilk meşgul sürücüde durmuyor.", {}, {}),
        record("2025-01-10T08:00:00Z", "1.0.0", 100, "major", "Added", "First release.",
               "İlk sürüm.", {}, {}),
    };
}

// With `filled` false the log gets no entries and no fallback releases are set, which gives the
// sheet's empty state.
VexaVersionAndLogsController* sheetController(QQmlEngine& engine, VexaLanguage language,
                                              bool filled)
{
    auto* controller = new VexaVersionAndLogsController(&engine);
    controller->setAppName(QStringLiteral("VexaDisk"));
    controller->setVersion(VexaAppVersion(QStringLiteral("1.4.0"), QStringLiteral("112")));
    controller->setLanguage(language);
    controller->setLogger(sampleLogger(engine, filled));
    controller->setBundle(VexaBundle()); // no bundle here: the fallback list is shown
    if (filled)
        controller->setFallbackReleases(sampleReleases());
    return controller;
}

// Paints a diagonal gradient with a white frame 30 pixels in from the edges and encodes it in
// memory; the colours and sizes tell the samples apart.
QByteArray samplePng(QSize size, QColor from, QColor to)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 6));
    painter.drawRect(image.rect().adjusted(30, 30, -30, -30));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format must be named, as a buffer has no file extension to derive it from.
    image.save(&buffer, "PNG");
    return bytes;
}

// A local site that answers every upload with `reply` (an HTTP status line and a JSON body), or
// never answers when `reply` is empty.
class LocalSite : public QTcpServer {
public:
    // Listens on a free port of this machine and collects each connection's bytes in received_,
    // because an upload can arrive in many pieces.
    LocalSite(QObject* parent, QByteArray reply) : QTcpServer(parent), reply_(std::move(reply))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Several connections may be waiting when the signal comes, so the loop takes them
            // until none is left.
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& seen = received_[socket];
                    seen += socket->readAll();
                    const qsizetype headEnd = seen.indexOf("\r\n\r\n");
                    // With an empty reply_ the handler stops here each time and leaves the
                    // connection open, so the client goes on waiting. The sending scene relies on
                    // this.
                    if (headEnd < 0 || reply_.isEmpty())
                        return;
                    // Header names are case-insensitive, so the search runs on a lowered copy;
                    // lowering keeps each byte in its place, so the position also fits the
                    // original.
                    const qsizetype at = seen.toLower().indexOf("content-length:");
                    const qsizetype lineEnd = seen.indexOf("\r\n", at);
                    // 15 is the length of "content-length:". A request without this header counts
                    // as having no body.
                    const qint64 length =
                        at < 0 ? 0 : seen.mid(at + 15, lineEnd - at - 15).trimmed().toLongLong();
                    // The blank line takes 4 bytes and the body follows it: with headEnd 200 and a
                    // length of 1000, nothing is sent before 1204 bytes have come. Answering and
                    // closing earlier could cut off an upload still under way.
                    if (seen.size() < headEnd + 4 + length)
                        return;
                    socket->write(reply_);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString base() const
    {
        return QStringLiteral("http://127.0.0.1:") + QString::number(serverPort());
    }

private:
    QByteArray reply_;
    QHash<QTcpSocket*, QByteArray> received_;
};

// Content-Length counts bytes, not characters, so `body` must already be UTF-8: a Turkish letter
// such as ş takes two.
QByteArray jsonReply(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The states after empty share one filled form: filled adds a refused paste, while sending and
// received submit it.
enum class ComposerState { empty, filled, sending, received };

// The steps build on one another: app and language, form fields, two pasted images, then either
// the refused paste or a submission. The early returns leave the controller at the earlier states.
VexaFeedbackComposerController* composer(QQmlEngine& engine, VexaLanguage language,
                                         ComposerState state)
{
    auto* controller = new VexaFeedbackComposerController(&engine);
    controller->setAppName(QStringLiteral("VexaDisk"));
    controller->setShortVersion(QStringLiteral("1.4.0"));
    controller->setBuildNumber(QStringLiteral("112"));
    controller->setLanguage(language);
    if (state == ComposerState::empty)
        return controller;

    // Only Turkish has its own sample text; another language, such as the Arabic of the
    // right-to-left scene, gets the English one.
    const bool tr = language == VexaLanguage::tr;
    controller->chooseKind(VexaFeedbackKind::bug);
    controller->setEmail(QStringLiteral("ada@example.org"));
    controller->setSenderName(QStringLiteral("Ada"));
    controller->setSubject(tr ? QStringLiteral("Tümünü Çıkar meşgul sürücüde takılıyor")
                              : QStringLiteral("Eject All hangs on a busy drive"));
    controller->setMessage(
        tr ? QStringLiteral("USB belleğim bir terminalde açıkken Tümünü Çıkar hiç bitmiyor; "
                            "kilit çözücü hangi işlemin tuttuğunu gösteriyor ama düğme dönmeye "
                            "devam ediyor.")
           : QStringLiteral("With a terminal open on my USB stick, Eject All never finishes; the "
                            "lock resolver shows which process holds it but the button keeps "
                            "spinning."));
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"),
                  samplePng(QSize(640, 400), QColor(40, 60, 120), QColor(255, 169, 92)));
    // The clipboard takes ownership of the mime data, so it is not deleted here and the second
    // image needs a new object.
    QGuiApplication::clipboard()->setMimeData(data);
    controller->pasteFromClipboard();
    auto* second = new QMimeData;
    second->setData(QStringLiteral("image/png"),
                    samplePng(QSize(300, 500), QColor(30, 120, 90), QColor(20, 20, 40)));
    // This image stays on the clipboard, so the pastes of the filled state below add further
    // copies of it.
    QGuiApplication::clipboard()->setMimeData(second);
    controller->pasteFromClipboard();

    if (state == ComposerState::filled) {
        // The error banner of a refused sixth screenshot.
        for (int i = 0; i < 3; ++i)
            controller->pasteFromClipboard();
        // Two images are attached above and the loop makes five, so this paste is the sixth.
        controller->pasteFromClipboard();
        return controller;
    }
    // Only the received state has a reply; its attachments_count matches the two images pasted
    // above.
    const QByteArray reply =
        state == ComposerState::received
            ? jsonReply(R"({"reference_code":"FB-2025-0314-7Q4K","attachments_count":2,)"
                        R"("message":")" +
                        (tr ? QStringLiteral("Teşekkürler! Geri bildiriminiz bize ulaştı; "
                                             "ekibimiz inceleyecek.")
                            : QStringLiteral("Thank you! Your feedback has been received and "
                                             "our team will look into it."))
                            .toUtf8() +
                        R"("})")
            : QByteArray();
    // The engine owns the site because the connection has to stay up after this function returns:
    // deleting the site would close it and end the sending state.
    auto* site = new LocalSite(&engine, reply);
    // Set before the submission, so that the form goes to the local site.
    controller->setBaseURL(site->base());
    controller->submitFeedback();
    // Only a received form is waited for; the sending state returns with its request still open.
    if (state == ComposerState::received)
        waitFor([controller] { return controller->hasReceipt(); });
    return controller;
}

// The object is made inside the callback, when there is an engine to be its parent. `name` is
// captured as a bare pointer, so it must outlive the callback, as a string literal does; `make` is
// copied.
std::function<void(QQmlEngine&)> withObject(const char* name,
                                            std::function<QObject*(QQmlEngine&)> make)
{
    return [name, make](QQmlEngine& engine) {
        engine.rootContext()->setContextProperty(QString::fromLatin1(name), make(engine));
    };
}

// `sheetController` is looked up as a context property, so a scene must register its controller
// under exactly this name.
QByteArray sheetDocument()
{
    return imports + R"(
        VersionAndLogsSheet {
            closable: true
            controller: sheetController
        }
    )";
}

// `closable` is pasted in as the QML word true or false; `composerController` must match the name
// given to withObject().
QByteArray composerDocument(bool closable)
{
    return imports + QByteArray(R"(
        FeedbackSheet {
            closable: )") +
           (closable ? "true" : "false") + R"(
            controller: composerController
        }
    )";
}

} // namespace

VEXA_SCREENSHOT("chrome", "versionsheet", "filled", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(sheetDocument(), QSize(720, 760),
                             withObject("sheetController", [&](QQmlEngine& engine) {
                                 return sheetController(engine, context.language, true);
                             }));
}

VEXA_SCREENSHOT("chrome", "versionsheet", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(sheetDocument(), QSize(720, 560),
                             withObject("sheetController", [&](QQmlEngine& engine) {
                                 return sheetController(engine, context.language, false);
                             }));
}

// Uses the same data as the filled scene, but leaves `closable` at its default and lets the sheet
// fill a background.
VEXA_SCREENSHOT("chrome", "versionsheet", "cards-only", VexaScreenshotLanguages::englishOnly)
{
    return context.renderQml(imports + R"(
        GroundBackground {
            VersionAndLogsSheet {
                anchors.fill: parent
                controller: sheetController
            }
        }
    )",
                             QSize(720, 560),
                             withObject("sheetController", [&](QQmlEngine& engine) {
                                 return sheetController(engine, context.language, true);
                             }));
}

VEXA_SCREENSHOT("chrome", "badgebutton", "header", VexaScreenshotLanguages::englishAndTurkish)
{
    // The buttons take the language as text, so the enum is turned into the code pasted in below;
    // a language other than Turkish becomes "en".
    const QByteArray language = context.language == VexaLanguage::tr ? "tr" : "en";
    // Three variants in one picture: the badge with its defaults, the badge with its build number
    // and no feedback button, and the feedback button alone as a labelled pill.
    return context.renderQml(imports + R"(
        GroundBackground {
            Column {
                x: 16; y: 16
                spacing: 14
                VersionBadgeButton {
                    appName: "VexaDisk"; shortVersion: "1.4.0"; buildNumber: "112"
                    language: ")" +
                                 language + R"("
                }
                VersionBadgeButton {
                    appName: "VexaDisk"; shortVersion: "1.4.0"; buildNumber: "112"
                    language: ")" +
                                 language + R"("
                    showBuild: true; showFeedbackButton: false
                }
                FeedbackButton {
                    appName: "VexaDisk"; shortVersion: "1.4.0"
                    language: ")" +
                                 language + R"("
                    style: "labeledPill"
                }
            }
        }
    )",
                             QSize(300, 130));
}

VEXA_SCREENSHOT("chrome", "feedbacksheet", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(composerDocument(true), QSize(560, 700),
                             withObject("composerController", [&](QQmlEngine& engine) {
                                 return composer(engine, context.language, ComposerState::empty);
                             }));
}

VEXA_SCREENSHOT("chrome", "feedbacksheet", "filled", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(composerDocument(true), QSize(560, 860),
                             withObject("composerController", [&](QQmlEngine& engine) {
                                 return composer(engine, context.language, ComposerState::filled);
                             }));
}

// The one feedback scene with `closable` false. Its submission gets no reply, so it is still
// running when the picture is taken.
VEXA_SCREENSHOT("chrome", "feedbacksheet", "sending", VexaScreenshotLanguages::englishOnly)
{
    return context.renderQml(composerDocument(false), QSize(560, 860),
                             withObject("composerController", [&](QQmlEngine& engine) {
                                 return composer(engine, context.language, ComposerState::sending);
                             }));
}

VEXA_SCREENSHOT("chrome", "feedbacksheet", "received", VexaScreenshotLanguages::englishAndTurkish)
{
    return context.renderQml(composerDocument(true), QSize(560, 420),
                             withObject("composerController", [&](QQmlEngine& engine) {
                                 return composer(engine, context.language, ComposerState::received);
                             }));
}

// Passes Arabic in place of context.language, so the sheet's language does not follow the language
// the scene is listed for.
VEXA_SCREENSHOT("chrome", "feedbacksheet", "right-to-left", VexaScreenshotLanguages::englishOnly)
{
    return context.renderQml(composerDocument(true), QSize(560, 860),
                             withObject("composerController", [&](QQmlEngine& engine) {
                                 return composer(engine, VexaLanguage::ar, ComposerState::filled);
                             }));
}

VEXA_SCREENSHOT("chrome", "badgebutton", "sheet-open", VexaScreenshotLanguages::englishAndTurkish)
{
    const QByteArray language = context.language == VexaLanguage::tr ? "tr" : "en";
    // No controller is registered here: the button is created with isPresented already true. The
    // image is 860 by 640, against 300 by 130 for the closed buttons, to leave room for the sheet.
    return context.renderQml(imports + R"(
        GroundBackground {
            VersionBadgeButton {
                x: 16; y: 12
                appName: "VexaDisk"; shortVersion: "1.4.0"; buildNumber: "112"
                language: ")" + language +
                                 R"("
                isPresented: true
            }
        }
    )",
                             QSize(860, 640));
}
