#pragma once

#include "VexaTestSupport.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace vexa::test {

// A real UDisks2 + polkit world for a normal user's disk actions, private to one test: a mount,
// network and process namespace with its own system bus, polkitd, udisksd and a udevd that only
// handles loop devices backed by files in folder(), and a throw-away user. Polkit lets that
// user do every UDisks2 action (as an active desktop session would) until setAuthorized(false).
// Everything dies with the namespace when the bed goes (or the test process dies); the user is
// removed in the destructor, and a bed left behind by a killed test is cleared by the next one.
// Needs root; see missingFacility().
class UDisksTestBed {
public:
    UDisksTestBed();
    ~UDisksTestBed();
    UDisksTestBed(const UDisksTestBed&) = delete;
    UDisksTestBed& operator=(const UDisksTestBed&) = delete;

    // Empty when a bed can be made here; else the reason (not root, a daemon missing...).
    static QString missingFacility();

    bool isValid() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString user() const { return user_; }
    // A folder the user may read and write; images for loop devices must lie in it.
    QString folder() const { return dir_.path(); }

    // Lets the user do every UDisks2 action, or takes that away (polkit then refuses, or asks
    // for an administrator where an agent could ask).
    void setAuthorized(bool authorized);

    // Runs a program as the user inside the namespace. With `terminal`, the program gets a
    // controlling terminal (a pseudo-terminal of its own), as when started from a shell.
    CommandResult runAsUser(const QString& program, const QStringList& args,
                            const QByteArray& input = {}, int timeoutMs = 60000,
                            bool terminal = false) const;
    // Runs a program as root inside the namespace.
    CommandResult runAsRoot(const QString& program, const QStringList& args,
                            const QByteArray& input = {}, int timeoutMs = 60000) const;

    // Starts a program as root inside the namespace and returns at once; it ends at the
    // latest with the bed.
    std::unique_ptr<QProcess> startAsRoot(const QString& program, const QStringList& args) const;

    // Attaches an image in folder() to a loop device (with its partitions) as root and lets
    // the namespace's udev and UDisks2 see it; returns /dev/loopN or empty. The loop device is
    // detached in the destructor unless a tool under test already did. With `device`, to that
    // free loop device only (empty when another program has it).
    QString attachLoop(const QString& imagePath, const QString& device = {});
    // True while `device` (/dev/loopN) is backed by a file in folder(): the bed's own. A
    // detached loop device's name goes to whoever attaches the next one, so the name alone
    // says nothing once a tool under test has ejected it.
    bool holdsLoop(const QString& device) const;
    // Lets udev and UDisks2 see a loop device that a tool under test attached.
    void settle(const QString& device) const;

    // The built bundle when the user can run its tools where it lies, else a copy of its
    // command-line tool, helpers and Info.plist in folder(); returns the VexaDisk.app folder.
    QString bundleForUser();

    // Makes a file owned by the user (an image the user created).
    bool giveToUser(const QString& path) const;

    // The bundle's flash writer as the system-wide package installs it: a copy owned by root
    // in a folder only root can change, named by our polkit policy, which the bed's polkitd
    // reads. Returns that folder.
    QString systemHelpers() const { return rootDir_.path() + QStringLiteral("/Helpers"); }

    // Gives the user a password (polkit asks for it, the user counting as an administrator).
    bool setPassword(const QByteArray& password) const;

private:
    QStringList enter() const;
    // Ends the bed's udisksd and starts it again, noting in its log that `unknownNode` was
    // why; returns once the new daemon answers (or after ten seconds).
    void restartUDisks(const QString& unknownNode) const;

    bool installSystemHelpers();

    QTemporaryDir dir_;
    QTemporaryDir rootDir_; // root's: the system helpers and the polkit actions
    QString user_;
    QString error_;
    std::unique_ptr<QProcess> namespace_;
    QStringList loops_;
};

} // namespace vexa::test
