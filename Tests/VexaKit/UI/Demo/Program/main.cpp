// The AI settings demo: the kit's AI settings card, credits header pill and wallet popover in
// one window over a fake credits gateway and a fake model catalog on 127.0.0.1, with a
// temporary HOME that is removed when the window closes. A test program, never installed.
//
// Start it by hand after a build (on a desktop, or under Xvfb):
//
//   build/Tests/vexa-ai-settings-demo [--language en|tr]
//       [--account signed-out|signed-in|low-balance|failing] [--grab FILE.png]
//
// --account picks what the fake account looks like at start (default signed-out). To sign in,
// open "Other sign-in options" → "Connection Code" and paste any code that starts with "cvt_"
// (others are refused), or use the browser or device code buttons: the fake portal approves
// both. The saved AI configuration, the token file and the host's log live in the temporary
// HOME printed on standard error. --grab renders the window into FILE.png once the account and
// the catalog have loaded, then quits (exit status 0 when the picture was written).

#include "../AISettingsDemoHost.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>

using vexa::demo::AISettingsDemoHost;
using vexa::demo::DemoAccount;

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption language(QStringLiteral("language"),
                                      QStringLiteral("en or tr; default: the interface language"),
                                      QStringLiteral("code"));
    const QCommandLineOption account(QStringLiteral("account"),
                                     QStringLiteral("signed-out, signed-in, low-balance or failing"),
                                     QStringLiteral("state"), QStringLiteral("signed-out"));
    const QCommandLineOption grab(QStringLiteral("grab"),
                                  QStringLiteral("render the window into this PNG and quit"),
                                  QStringLiteral("file"));
    parser.addOptions({language, account, grab});
    parser.process(app);

    const QHash<QString, DemoAccount> accounts{
        {QStringLiteral("signed-out"), DemoAccount::signedOut},
        {QStringLiteral("signed-in"), DemoAccount::signedIn},
        {QStringLiteral("low-balance"), DemoAccount::lowBalance},
        {QStringLiteral("failing"), DemoAccount::failing},
    };
    if (!accounts.contains(parser.value(account))) {
        std::fprintf(stderr, "unknown --account %s\n", qPrintable(parser.value(account)));
        return 2;
    }
    AISettingsDemoHost::Options options;
    options.account = accounts.value(parser.value(account));
    options.language = parser.value(language);
    AISettingsDemoHost host(options);
    QString error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::fprintf(stderr, "HOME %s\ngateway %s\ncatalog %s\n", qPrintable(host.home()),
                 qPrintable(host.gateway().baseUrl()),
                 qPrintable(host.catalogServer().catalogUrl()));

    if (parser.isSet(grab)) {
        // Waits for the catalog download and, with a saved token, the account (or its error).
        // The handler outlives this block: it keeps its own copies of the timer and the count.
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&, poll, ticks = 0]() mutable {
            const bool catalogLoaded =
                host.catalogStore().document().catalogVersion == QStringLiteral("demo-1") &&
                !host.catalogStore().isSyncing();
            const bool accountLoaded = options.account == DemoAccount::signedOut ||
                                       host.creditsStore().profile().has_value() ||
                                       !host.creditsStore().lastErrorText().isEmpty();
            if ((catalogLoaded && accountLoaded) || ++ticks > 300) {
                poll->stop();
                const QImage image = host.window()->grabWindow();
                app.exit(!image.isNull() && image.save(parser.value(grab)) ? 0 : 1);
            }
        });
        poll->start(50);
    }
    return app.exec();
}
