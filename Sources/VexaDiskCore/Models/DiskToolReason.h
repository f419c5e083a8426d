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
    // The parts the tool's standard error gives, in order.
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

    // The words in English (as the tool wrote them), in Turkish, and in the interface language.
    QString english() const;
    QString turkish() const;
    QString text() const;

private:
    QList<Part> parts_;
};
