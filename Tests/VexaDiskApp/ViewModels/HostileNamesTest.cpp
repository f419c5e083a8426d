// Names of other users' programs and files through every surface of the app that shows them.

#include "ViewModels/LockProcessListModel.h"

#include "DiskStudioTestKit.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

// One set of hostile names: a line break, an escape sequence, a right-to-left override that
// would turn "(PID 21548)" into "(PID 84512)", a byte that is no UTF-8 (carried as the lone
// surrogate U+DCFF, as the engines read it) and a long name. Every toast and every lock row
// shows them escaped, the rest of the text as it is.
TEST(HostileNames, EveryToastAndLockRowShowsThemEscaped)
{
    // The engines' errors speak the interface language.
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const QString ff = QString(QChar(char16_t(0xDCFF)));
    const QString longName(200, u'n');
    const struct {
        QString name;
        QString shown;
    } names[] = {
        {u"a\nb"_s, u"a\\x0ab"_s},
        {u"\x1b[2J\x1b]0;t\x07x"_s, u"\\x1b[2J\\x1b]0;t\\x07x"_s},
        {u"x\u202E)84512 DIP( exe.txt"_s, u"x\\u202e)84512 DIP( exe.txt"_s},
        {u"caf"_s + ff, u"caf\\xff"_s},
        {longName, longName},
    };
    const auto holder = [](const QString& name) {
        return VolumeLockProcess(21548, name, u"/usr/bin/holder"_s, u"3r"_s,
                                 u"/media/USB/"_s + name, u"root"_s);
    };
    const struct {
        const char* surface;
        std::function<QString(Studio&, const QString& name)> show;
        std::function<QString(const QString& shown)> expected;
    } surfaces[] = {
        {"release toast",
         [&](Studio& s, const QString& name) {
             s.vm().setLockTargetPath(u"/media/USB"_s);
             s.vm().releaseLockProcess(holder(name), false);
             return s.vm().toastMessage();
         },
         [](const QString& shown) {
             return u"Sent release signal to "_s + shown + u" (PID 21548)."_s;
         }},
        {"refused release toast",
         [&](Studio& s, const QString& name) {
             s.fake().onRelease = [](const VolumeLockProcess&, bool) { return false; };
             s.vm().releaseLockProcess(holder(name), true);
             return s.vm().toastMessage();
         },
         [](const QString& shown) { return u"Permission denied releasing "_s + shown + u"."_s; }},
        {"failed eject toast",
         [&](Studio& s, const QString& name) {
             s.fake().onEject = [name](const QString& id) -> QString {
                 throw DiskOperationError::ejectFailed(
                     id, u"umount: /media/USB: target is busy; in use by "_s + name +
                             u" (PID 21548)"_s);
             };
             Studio::wait(s.vm().ejectDisk(u"disk4"_s, u"USB"_s));
             return s.vm().toastMessage();
         },
         [](const QString& shown) {
             return u"Could not eject disk4: umount: /media/USB: target is busy; in use by "_s +
                    shown + u" (PID 21548)"_s;
         }},
        {"deferred eject toast",
         [&](Studio& s, const QString& name) {
             s.fake().onEject = [name](const QString& id) -> QString {
                 throw DiskOperationError::ejectDeferred(id, name + u" (PID 21548)"_s);
             };
             Studio::wait(s.vm().ejectDisk(u"disk4"_s, u"USB"_s));
             return s.vm().toastMessage();
         },
         [](const QString& shown) {
             return u"disk4 is not ejected: it is still in use by "_s + shown +
                    u" (PID 21548) and will be detached when the last user closes it."_s;
         }},
        {"lock row: the process",
         [&](Studio&, const QString& name) {
             LockProcessListModel model;
             model.setList(LockProcessList::build({holder(name)}));
             return model.data(model.index(0), model.roleNames().key("processName")).toString();
         },
         [](const QString& shown) { return shown; }},
        {"lock row: its file",
         [&](Studio&, const QString& name) {
             LockProcessListModel model;
             model.setList(LockProcessList::build({holder(name)}));
             return model.data(model.index(0), model.roleNames().key("lockedPath")).toString();
         },
         [](const QString& shown) { return u"/media/USB/"_s + shown; }},
    };
    for (const auto& surface : surfaces) {
        for (const auto& n : names) {
            SCOPED_TRACE(std::string(surface.surface) + ": " + n.shown.left(40).toStdString());
            Studio s;
            EXPECT_EQ(surface.show(s, n.name), surface.expected(n.shown));
        }
    }
}
