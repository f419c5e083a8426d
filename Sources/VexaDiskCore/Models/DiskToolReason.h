#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A reason the disk tool gave in its own words, as the forms of its table (DiskToolReasons.h)
// it is made of: each a code and its arguments (paths, names, the system's words for an error),
// which stay as they are, byte for byte. Its words are built from the table, in English or in
// Turkish; what it says of the disk (busy, stopped) is the table's, never read from words.
class DiskToolReason {
public:
    struct Part {
        QString code;
        QStringList arguments;
        bool operator==(const Part&) const = default;
    };

    DiskToolReason() = default;
    explicit DiskToolReason(QList<Part> parts) : parts_(std::move(parts)) {}

    // The part one line of the tool's standard error gives ("reason: <code> <arguments>"); none
    // for any other line. An argument's bytes that are no UTF-8 are kept (decodeUtf8Losslessly).
    static std::optional<Part> readLine(QByteArrayView line);
    // The parts the tool's standard error gives, in order, as DiskToolErrorLines reads them.
    static DiskToolReason read(QByteArrayView standardError);

    const QList<Part>& parts() const { return parts_; }
    // Whether there is a part and the table knows every part's code: only then are the words
    // built from them (a newer tool's code leaves its words as they are).
    bool isKnown() const;
    // The first part that is `code`; none when no part is.
    const Part* find(const char* code) const;
    bool has(const char* code) const { return find(code); }
    // A form of a volume or disk in use.
    bool isBusy() const;
    // The account of an unmount or eject that was asked to stop.
    bool isStopAccount() const;

    // The same reason with `name` for each argument that is `identifier` (the tool names a disk
    // by its identifier, which means nothing to a person).
    DiskToolReason naming(const QString& identifier, const QString& name) const;

    // The words in English (as the tool wrote them), in Turkish, and in the interface language.
    QString english() const;
    QString turkish() const;
    QString text() const;

private:
    QList<Part> parts_;
};

// The disk tool's standard error, read line by line as it comes. The tool frames the lines that
// are its own: while it works, progress lines ("progress: ..."); on a failure, one line per form
// of its reason ("reason: ..."), and after them its sentence, on one line (a backslash and each
// control character written as a backslash and three octal digits, as the mount table writes
// them). Only the lines before the sentence are framed: the first line that is neither, and the
// last line whatever it holds, is the sentence, and it and everything after it are words, never
// read as a code or as progress. So nothing a sentence carries (a program's name, a mount path,
// umount's or UDisks2's words) is taken for the tool's own, and neither is what another program
// wrote before the tool (a chained writer's lines).
class DiskToolErrorLines {
public:
    enum class Kind { progress, reason, words };

    // Takes the next line, without its line break: what it is, as far as can be told now (a
    // reason line turns out to be the sentence when no line follows it).
    Kind take(QByteArrayView line);
    // All of a standard error at once.
    static DiskToolErrorLines of(QByteArrayView standardError);

    // Once every line is taken: the forms of the reason, in order.
    DiskToolReason reason() const;
    // The forms read so far from a tool that was stopped: its sentence may never have come, so
    // a form on the last line read is the tool's own (a sentence never begins with outside words).
    DiskToolReason reasonOfStopped() const { return DiskToolReason(parts_); }
    // Once every line is taken: the words, with the sentence's escapes undone (bytes that are no
    // UTF-8 kept, decodeUtf8Losslessly); lines after it as they are. Empty when there are none.
    QString words() const;
    // Once every line is taken: the last line of the words as it was written, its escapes not
    // undone (the line the last step of a chain wrote last). Empty when there are none.
    QByteArray lastLine() const;

private:
    // Whether the last line taken was a reason line that ends the text: the sentence.
    bool endsOnReasonLine() const { return !inWords_ && lastWasReason_; }

    QList<DiskToolReason::Part> parts_;
    QByteArray lastLine_;
    QByteArrayList words_;
    bool inWords_ = false;
    bool lastWasReason_ = false;
};
