#pragma once

#include "VexaTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <list>

namespace vexa::test {

// What the headless desktops of the tests (sway, GNOME Shell) share: a folder of their own with
// a runtime folder and a home for an unprivileged user (nobody), as whom the desktop and every
// program started in it run; a session bus of their own; and the programs started, which stop
// (last started first) in the destructor and also when the test process dies.
class HeadlessDesktop {
public:
    HeadlessDesktop(const HeadlessDesktop&) = delete;
    HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

    bool isValid() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    // The home of the desktop's user (its files belong to that user).
    QString home() const;

    // Starts `program` in the desktop as its user; `extra` adds to or replaces its environment.
    // The process is stopped with the desktop.
    QProcess& start(const QString& program, const QStringList& arguments = {},
                    const QProcessEnvironment& extra = {});
    // What a process start() started has written so far (standard output and error).
    QByteArray output(const QProcess& process) const;
    // Runs `program` in the desktop as its user and waits for it.
    CommandResult run(const QString& program, const QStringList& arguments = {},
                      const QProcessEnvironment& extra = {}, int timeoutMs = 30000);

protected:
    HeadlessDesktop() = default;
    ~HeadlessDesktop();

    // False (with the error set) when a program is missing or the test is not root.
    bool require(const QStringList& programs);
    // The folder, its runtime folder (the user's alone) and the home, owned by the user.
    void makeFolders();
    // Starts the session bus; false (with the error set) when it does not come up.
    bool startSessionBus();
    // Whether `name` has an owner on the session bus.
    bool busNameHasOwner(const QString& name);
    QString runtimeFolder() const;
    // What the desktop adds to the environment of what runs in it.
    virtual void addEnvironment(QProcessEnvironment& env) const;

    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

    static constexpr unsigned desktopUser = 65534; // nobody

    QTemporaryDir dir_;
    QString error_;
    QString busAddress_;
    QString display_;

private:
    QStringList userPrefix() const;
    QProcessEnvironment environment(const QProcessEnvironment& extra) const;

    std::list<QProcess> processes_; // the bus, the desktop, then what tests start
};

} // namespace vexa::test
