#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <functional>

#include "VexaTestEnv.h"

namespace suitetest {

// The process's application object (an event loop for timers and D-Bus deliveries).
QCoreApplication& app();

// Runs the event loop until `condition` holds or `timeoutMs` passes; returns the condition.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// HOME and the XDG folders pointed at a fresh folder for the object's lifetime.
class TemporaryHome : public vexa::test::TempHome {
public:
    // ~/Applications/<name>.app with an empty Contents/MacOS.
    QString makeBundle(const QString& name) const;
};

} // namespace suitetest
