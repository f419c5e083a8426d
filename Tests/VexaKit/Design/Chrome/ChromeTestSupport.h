#pragma once

#include "VexaTestEnv.h"

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QUrl>

namespace vexa::test {

// The widgets application the chrome tests run in (offscreen unless a platform is set).
inline QApplication& widgetsApplication()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vexa-chrome-tests";
    static char* argv[] = {name, nullptr};
    // Kept until the process ends: destroying it among the exit handlers, after parts of Qt
    // GUI are already gone, crashes the test program on its way out.
    static auto* application = new QApplication(argc, argv);
    return *application;
}

// The interface language of the moment, through the system's language list (nothing stored).
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(const char* code) : language_("LANGUAGE", QByteArray(code)) {}

private:
    TempHome home_;
    ScopedEnv all_{"LC_ALL", std::nullopt};
    ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
    ScopedEnv language_;
};

// Takes the web addresses the desktop would open (http and https) while it lives.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~OpenedUrls() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace vexa::test
