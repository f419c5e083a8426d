#pragma once

#include "Design/SuiteWidgets/VexaSuiteWidgetServices.h"
#include "Suite/VexaSuiteCommandBus.h"
#include "System/VexaSingleInstance.h"
#include "VexaTestEnv.h"

#include <QColor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <ostream>

namespace widgettest {

// The process's GUI application object, made before anything else asks for one.
QGuiApplication& app();
// Runs the event loop until `condition` holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// A home folder of the test's own, where siblings are installed and tools put, with a command
// bus in a folder of its own and the real services pointed at it.
class Machine {
public:
    Machine();
    QString home() const { return home_.path(); }
    VexaSuiteCommandBus& bus() { return *bus_; }
    VexaSuiteWidgetServices services(double timeoutSeconds = 45);

    // ~/Applications/<name>.app; `program` (a shell body) becomes its Contents/MacOS/<name>.
    QString install(const QString& name, const QByteArray& program = {});
    // ~/.local/bin/<toolName> running `body`.
    QString putTool(const QString& toolName, const QByteArray& body);

private:
    vexa::test::TempHome home_;
    QTemporaryDir base_;
    std::unique_ptr<VexaSuiteCommandBus> bus_;
};

bool hasSessionBus();

// A running sibling as the kit runs it: holds the app's name on the session bus through
// VexaSingleInstance and counts the activations it is asked for.
class RunningSibling {
public:
    explicit RunningSibling(VexaSuiteApp app);
    bool registered = false;
    int activations = 0;

private:
    VexaSingleInstance instance_;
};

// Counts the suite notifications of one name that reach this process.
class NotificationCounter {
public:
    explicit NotificationCounter(const QString& name);
    int count = 0;

private:
    std::unique_ptr<QObject> observer_;
};

// Collects feedback lines, noting whether each came on the GUI thread.
struct FeedbackLog {
    QStringList lines;
    bool allOnGuiThread = true;
    std::function<void(const QString&)> callback();
};

} // namespace widgettest

void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QColor& color, std::ostream* os);
