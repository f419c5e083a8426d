/*
 * Builds a shell script that plays a command-line tool in tests. Each rule becomes one branch of a
 * `case` over the joined arguments, and a call is logged before its branch is looked for, so
 * unanswered calls are recorded too. Adding a rule rewrites the whole script, while the log beside
 * it stays.
 */
#include "VexaFakeTool.h"

#include <QFile>

namespace vexa::test {

namespace {

QString shellQuote(const QString& text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

FakeTool::FakeTool(const QString& name) : path_(dir_.filePath(name))
{
    write();
}

void FakeTool::on(const QStringList& arguments, const QByteArray& out, int status,
                  const QByteArray& err)
{
    const int n = int(rules_.size());
    const QString outFile = dir_.filePath(QStringLiteral("out%1").arg(n));
    const QString errFile = dir_.filePath(QStringLiteral("err%1").arg(n));
    QFile o(outFile), e(errFile);
    o.open(QIODevice::WriteOnly);
    o.write(out);
    e.open(QIODevice::WriteOnly);
    e.write(err);
    rules_.append({arguments.join(QLatin1Char(' ')), outFile, errFile, status});
    write();
}

void FakeTool::onFile(const QStringList& arguments, const QString& path, int status)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    on(arguments, f.readAll(), status);
}

QStringList FakeTool::calls() const
{
    QFile f(dir_.filePath(QStringLiteral("calls")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The log ends in a line feed, so splitting leaves one empty piece too many; a single call
    // without arguments still gives one empty line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void FakeTool::write() const
{
    QString script = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> %1\ncase \"$*\" in\n")
                         .arg(shellQuote(dir_.filePath(QStringLiteral("calls"))));
    // Quoted patterns match literally, so * in an argument is no wildcard. The first matching
    // branch exits: a later rule for the same line is not reached.
    for (const Rule& r : rules_)
        script += QStringLiteral("  %1) cat %2; cat %3 >&2; exit %4;;\n")
                      .arg(shellQuote(r.line), shellQuote(r.outFile), shellQuote(r.errFile))
                      .arg(r.status);
    script += QStringLiteral("esac\necho \"unexpected: $*\" >&2\nexit 64\n");
    QFile f(path_);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(script.toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup);
}

} // namespace vexa::test
