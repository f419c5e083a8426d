/*
 * Runs the bundled osascript helper as a child process and judges it by exit code, output and
 * files left behind. The accepted form is `-e` followed by one `do shell script "..." with
 * administrator privileges`. The exit code tells the outcomes apart: the command's own status once
 * it ran, 2 for another script or argument list, 1 for a caller who is not root.
 */
#include "VexaTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

using vexa::test::bundleHelper;
using vexa::test::run;

namespace {
QString osascript()
{
    return bundleHelper(QStringLiteral("osascript"));
}
} // namespace

TEST(Osascript, RunsTheOneAcceptedShapeAndUndoesTheEscaping)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    // Holds both characters that the escaping changes, so the file opens under this name further
    // down only if the helper restored each of them.
    const QString target = dir.filePath(QStringLiteral("a \"quoted\" \\ name"));
    // The caller escapes backslashes first, then quotes, inside the string literal.
    QString command =
        QStringLiteral("printf '%s' ok > '%1' && echo done && echo warn >&2").arg(target);
    QString escaped = command;
    // In the reverse order the backslash added before a quote would itself be doubled: `"` would
    // become `\\"`, and the bare quote would end the literal early.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("\""), QLatin1String("\\\""));
    const auto r =
        run(osascript(),
            {QStringLiteral("-e"),
             QStringLiteral("do shell script \"%1\" with administrator privileges").arg(escaped)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "warn\n");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "ok");
}

TEST(Osascript, PassesTheCommandsExitStatus)
{
    VEXA_REQUIRE_ROOT();
    const auto r = run(
        osascript(), {QStringLiteral("-e"),
                      QStringLiteral("do shell script \"exit 3\" with administrator privileges")});
    // 3 differs from the helper's own codes 1 and 2, so it must come from the command.
    EXPECT_EQ(r.exitCode, 3);
}

TEST(Osascript, RefusesEverythingElse)
{
    // Root is not required here: a normal user must get 2 as well, not 1, so the form is checked
    // before the rights.
    const QStringList scripts = {
        QStringLiteral("do shell script \"id\""), // no privileges clause
        QStringLiteral("display dialog \"x\""),   // another verb
        QStringLiteral(
            "do shell script \"a\" & \"b\" with administrator privileges"), // unescaped quote
        QStringLiteral("do shell script \"a\\nb\" with administrator privileges"), // unknown escape
        QStringLiteral("do shell script \"\" with administrator privileges"),      // nothing to run
        QStringLiteral("do shell script \"x\\\" with administrator privileges"), // dangling escape
    };
    for (const QString& script : scripts) {
        const auto r = run(osascript(), {QStringLiteral("-e"), script});
        EXPECT_EQ(r.exitCode, 2) << script.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << script.toStdString();
    }
    EXPECT_EQ(run(osascript(), {}).exitCode, 2);
    EXPECT_EQ(run(osascript(), {QStringLiteral("-e")}).exitCode, 2);
    EXPECT_EQ(
        run(osascript(), {QStringLiteral("-x"),
                          QStringLiteral("do shell script \"id\" with administrator privileges")})
            .exitCode,
        2);
}

// A normal user gets no root shell from it, not even through a polkit prompt: one line, and the
// command never runs.
TEST(Osascript, RefusesANormalUser)
{
    // setpriv needs root to switch to another user.
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString mark = dir.filePath(QStringLiteral("ran"));
    const auto r = run(QStringLiteral("/usr/bin/setpriv"),
                       {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                        QStringLiteral("--clear-groups"), osascript(), QStringLiteral("-e"),
                        QStringLiteral("do shell script \"touch '%1'\" with administrator "
                                       "privileges")
                            .arg(mark)});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.err, "osascript: administrator rights are needed: this runs only as root\n");
    EXPECT_FALSE(QFile::exists(mark));
}
