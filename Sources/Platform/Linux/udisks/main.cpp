// udisks-helper: the disk and image tools' way to UDisks2 for a user who is not root. They run
// it only on that path, so their scans never load Qt or D-Bus.
//
//   udisks-helper mount|unmount|power-off|loop-delete|lock <device>
//   udisks-helper mount <device> -readonly            (read-only)
//   udisks-helper unmount|loop-delete <device> <disk sequence number>
//                                   (only while the device is on the disk with that number)
//   udisks-helper loop-setup <file>
//   udisks-helper unlock <device>                      (passphrase on standard input)
//   udisks-helper format <device> <type> <label> [-stdinpass]
//   udisks-helper attach-image [-stdinpass] <file>
//
// The result goes to standard output, a failure's one-line reason to standard error (status
// 1, or 3 when UDisks2 refused because the device is in use). A passphrase is read from
// standard input up to a NUL byte or its end and goes on only inside the D-Bus call.
#include "UDisksBus.h"
#include "UDisksHelper.h"

#include "DiskToolReasons.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

using namespace vexa::udisks;

namespace {

constexpr qsizetype kMaxPassphrase = 4096;

int usage()
{
    std::fputs("usage: udisks-helper mount|unmount|power-off|loop-delete|lock <device>\n"
               "       udisks-helper mount <device> -readonly\n"
               "       udisks-helper unmount|loop-delete <device> <disk sequence number>\n"
               "       udisks-helper loop-setup <file>\n"
               "       udisks-helper unlock <device>\n"
               "       udisks-helper format <device> <type> <label> [-stdinpass]\n"
               "       udisks-helper attach-image [-stdinpass] <file>\n",
               stderr);
    return 2;
}

bool readPassphrase(QByteArray* passphrase)
{
    char c;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\0')
            return true;
        passphrase->append(c);
        if (passphrase->size() > kMaxPassphrase)
            return false;
    }
}

int finish(const Result& result)
{
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(result.value));
        return result.busy ? kHelperExitBusy : 1;
    }
    std::fputs(qUtf8Printable(result.value), stdout);
    if (!result.value.isEmpty() && !result.value.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString verb = args.takeFirst();
    const bool stdinpass = args.removeAll(QStringLiteral("-stdinpass")) > 0;
    QByteArray passphrase;
    if ((stdinpass || verb == QLatin1String("unlock")) && !readPassphrase(&passphrase)) {
        std::fputs("the passphrase is too long\n", stderr);
        return 1;
    }
    Result result;
    try {
        if (args.size() == 1 && verb == QLatin1String("mount"))
            result = mount(args[0]);
        else if (args.size() == 2 && verb == QLatin1String("mount") &&
                 args[1] == QLatin1String("-readonly"))
            result = mount(args[0], true);
        else if ((args.size() == 1 || args.size() == 2) && verb == QLatin1String("unmount"))
            result = unmount(args[0], args.value(1));
        else if (args.size() == 1 && verb == QLatin1String("power-off"))
            result = powerOff(args[0]);
        else if ((args.size() == 1 || args.size() == 2) && verb == QLatin1String("loop-delete"))
            result = loopDelete(args[0], args.value(1));
        else if (args.size() == 1 && verb == QLatin1String("lock"))
            result = lock(args[0]);
        else if (args.size() == 1 && verb == QLatin1String("loop-setup"))
            result = loopSetup(args[0]);
        else if (args.size() == 1 && verb == QLatin1String("unlock"))
            result = unlock(args[0], passphrase);
        else if (args.size() == 3 && verb == QLatin1String("format"))
            result = format(args[0], args[1], args[2], passphrase);
        else if (args.size() == 1 && verb == QLatin1String("attach-image"))
            result = attachImage(args[0], passphrase);
        else
            return usage();
    } catch (const vexa::bounded::CannotAsk& failure) {
        // The loop devices could not be asked for at all: said, never taken for none.
        result = {false, QString::fromStdString(
                             vexa::reasons::english({vexa::reasons::cannotAsk(failure.error)}))};
    }
    passphrase.fill('\0');
    return finish(result);
}
