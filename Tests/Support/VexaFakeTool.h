#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vexa::test {

// A stand-in for a command-line tool: a small shell script that answers known argument lines
// with canned output and exit status, and records every argument line it was called with.
// Arguments are matched joined by single blanks; any other line exits with 64.
class FakeTool {
public:
    explicit FakeTool(const QString& name = QStringLiteral("tool"));

    // Answers `arguments` with `out` on standard output, `err` on standard error and `status`.
    void on(const QStringList& arguments, const QByteArray& out, int status = 0,
            const QByteArray& err = {});
    // Answers `arguments` with the contents of a file.
    void onFile(const QStringList& arguments, const QString& path, int status = 0);

    QString path() const { return path_; }
    // The argument lines of every call so far, in order, joined by single blanks.
    QStringList calls() const;

private:
    void write() const;

    QTemporaryDir dir_;
    QString path_;
    struct Rule {
        QString line;
        QString outFile;
        QString errFile;
        int status;
    };
    QList<Rule> rules_;
};

} // namespace vexa::test
