/*
 * Builds the surroundings the widget tests run in: the GUI application, a temporary home with
 * installed siblings and tools, and counters for what reaches them. Callbacks write into the
 * object that made them, so that object must outlive their use. Activations and notifications are
 * counted as events are processed, so a test waits with waitFor before it reads a count.
 */
#include "SuiteWidgetsTestSupport.h"

#include "../VexaQmlTestSupport.h"
#include "Suite/VexaSuiteNotifications.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QThread>

namespace widgettest {

QGuiApplication& app()
{
    return vexa::test::guiApplication();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    app();
    return vexa::test::processEventsUntil(condition, timeoutMs);
}

// The bus takes its path from base_, which must stay declared before bus_ so that it is
// constructed first.
Machine::Machine() : bus_(std::make_unique<VexaSuiteCommandBus>(base_.path()))
{
    app();
}

VexaSuiteWidgetServices Machine::services(double timeoutSeconds)
{
    // The bus is lent as a raw pointer, so the Machine must outlive the services.
    VexaSuiteWidgetServices services = VexaSuiteWidgetServices::system();
    services.bus = bus_.get();
    services.commandTimeoutSeconds = timeoutSeconds;
    return services;
}

QString Machine::install(const QString& name, const QByteArray& program)
{
    const QString bundle =
        home() + QStringLiteral("/Applications/") + name + QStringLiteral(".app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    // Without a program the bundle exists but has no executable.
    if (!program.isEmpty())
        vexa::test::writeScript(bundle + QStringLiteral("/Contents/MacOS/") + name, program);
    return bundle;
}

QString Machine::putTool(const QString& toolName, const QByteArray& body)
{
    return vexa::test::writeScript(home() + QStringLiteral("/.local/bin/") + toolName, body);
}

bool hasSessionBus()
{
    return QDBusConnection::sessionBus().isConnected();
}

RunningSibling::RunningSibling(VexaSuiteApp app)
{
    widgettest::app();
    // Connected before claim, so that no early request is missed.
    QObject::connect(&instance_, &VexaSingleInstance::reopenRequested, [this] { ++activations; });
    registered =
        instance_.claim(VexaSuiteApps::bundleIdentifier(app)) == VexaSingleInstance::Role::primary;
}

NotificationCounter::NotificationCounter(const QString& name)
{
    app();
    observer_ = detail::observeSuiteNotification(name, [this] { ++count; });
}

std::function<void(const QString&)> FeedbackLog::callback()
{
    return [this](const QString& line) {
        lines << line;
        // Compared at call time, on whichever thread delivers the line.
        if (QThread::currentThread() != app().thread())
            allOnGuiThread = false;
    };
}

} // namespace widgettest

// Global like QString itself, so that GoogleTest finds it by argument-dependent lookup.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(const QColor& color, std::ostream* os)
{
    *os << color.name(QColor::HexArgb).toStdString();
}
