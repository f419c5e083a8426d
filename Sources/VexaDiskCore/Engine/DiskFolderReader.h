#pragma once

#include <QList>
#include <QString>
#include <optional>

// Reading a folder, and what its links lead to, without waiting on a file system that does not
// answer (a FUSE daemon that hangs, a network file system whose server went): each read is
// asked by a bounded child, as every other look of the app at a file system is, and given up
// after the same time. The asking thread never waits longer.
namespace DiskFolderReader {

struct Entry {
    QString name; // every byte (VexaPathBytes.h)
    bool folder = false;
    // A link, or an entry the folder does not say the kind of: whether it is (or leads to) a
    // folder is asked apart (resolve()), as its target may lie on another file system.
    bool unresolved = false;
};

// The entries of `folder`, "." and ".." left out, in the folder's order. Throws
// VexaProcessError::timedOut naming where the file system the way waited on is mounted (the
// folder's, or one a link on the way leads into) when it does not answer in time (or a child is
// still held there); an errno for a folder that cannot be read
// (none, not a folder, no right, no child to be had to ask).
struct Listing {
    QList<Entry> entries;
    int error = 0;
};
Listing read(const QString& folder);

// What each of `names` in `folder` is: a folder (a link followed), something else, nothing,
// or nothing known because the way there does not answer in time. All are asked side by side:
// however many do not answer, the wait is about one deadline. Each is found step by step as the
// kernel goes (links followed), each step marked by the file system it waits on: each file
// system is asked by one child at a time, in all the user's programs, and one still held on it
// is told as not answering at once. An empty name stands for `folder` itself.
struct Resolved {
    bool exists = false; // something is there (a link: its target is)
    bool folder = false;
    // Where the file system that did not answer is mounted (the one the way waited on), when
    // the entry did not answer; nothing when it did.
    std::optional<QString> silentFileSystem;
};
QList<Resolved> resolve(const QString& folder, const QList<QString>& names);

} // namespace DiskFolderReader
