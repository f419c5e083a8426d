#pragma once

// The app shell's tests: the process's QApplication (the delegate builds windows and a tray
// icon), made before any test asks for an application object and kept to the end, and a
// delegate over fake engines with a private home, log, telemetry board, command folder, mount
// table and login manager.

#include "../ViewModels/DiskStudioTestKit.h"
#include "../WidgetTestSupport.h"
#include "App/VexaDiskAppDelegate.h"
#include "FakeLogin.h"
#include "Suite/VexaSuiteCommandBus.h"
#include "VexaTestBus.h"

namespace vexa::test::app {

using ::vexa::test::widgetApplication;

// A delegate over fake engines. The settings are stored before the delegate is made; the login
// manager plays on a private bus when `withLogin` is set.
class AppFixture {
public:
    explicit AppFixture(const VexaDiskSettings& settings = VexaDiskSettings(),
                        bool withLogin = false, bool watchesBlockDevices = false)
    {
        widgetApplication();
        settings.save();
        writeFile(mountTable(), "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        VexaDiskAppDelegate::Environment environment;
        environment.services.engines = engines;
        environment.services.logger = &logger;
        environment.services.telemetry = &telemetry;
        environment.services.chooseFile = [](const DiskStudioFileRequest&) {
            return std::optional<QString>();
        };
        environment.mountTablePath = mountTable();
        // Off unless asked for: other tests' loop disks come and go.
        environment.watchesBlockDevices = watchesBlockDevices;
        environment.systemTrayAvailable = [this] { return trayAvailable; };
        environment.commandBus = &commands;
        if (withLogin) {
            bus = std::make_unique<PrivateBus>();
            if (bus->isValid()) {
                login = std::make_unique<FakeLogin>(bus->connect(QStringLiteral("login")));
                loginStarted_ = login->start();
            }
            environment.loginBus = loginStarted_ ? bus->connect(QStringLiteral("app"))
                                                 : QDBusConnection(QStringLiteral("none"));
        } else {
            environment.loginBus = QDBusConnection(QStringLiteral("no-login-bus"));
        }
        delegate = std::make_unique<VexaDiskAppDelegate>(environment);
        delegate->viewModel().setLanguage(VexaLanguage::en);
    }
    ~AppFixture()
    {
        delegate->applicationWillTerminate();
        delegate.reset();
    }

    studio::FakeEngines& fake() { return *engines; }
    DiskStudioViewModel& vm() { return delegate->viewModel(); }
    QString mountTable() const { return scratch.filePath(QStringLiteral("mountinfo")); }
    // Whether the fake login manager runs (when it was asked for).
    bool hasLogin() const { return loginStarted_; }
    // The log lines as "level category message", oldest first.
    QStringList logLines() const
    {
        QStringList lines;
        const auto entries = logger.recentEntries(1000, VexaLogLevel::debug);
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            lines << rawValue(it->level) + QLatin1Char(' ') + it->category + QLatin1Char(' ') +
                         it->message;
        return lines;
    }
    QString tilePath() const
    {
        return telemetry.liveTilesDirectory() + QStringLiteral("/vexadisk.json");
    }

    // What the app is told of the desktop's tray: a host is there unless a test says not.
    bool trayAvailable = true;
    TempHome home;
    QTemporaryDir scratch;
    std::shared_ptr<studio::FakeEngines> engines = std::make_shared<studio::FakeEngines>();
    VexaAppLogger logger{QStringLiteral("VexaDisk"), scratch.filePath(QStringLiteral("logs"))};
    VexaSuiteTelemetryBus telemetry{scratch.filePath(QStringLiteral("telemetry"))};
    VexaSuiteCommandBus commands{scratch.filePath(QStringLiteral("suite"))};
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeLogin> login;
    std::unique_ptr<VexaDiskAppDelegate> delegate;

private:
    bool loginStarted_ = false;
};

} // namespace vexa::test::app
