#pragma once

#include "Utilities/VexaError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <optional>

class VexaUserDefaults;

// Bookmarks of files and folders the user picked, kept across launches in a user-defaults
// store: one dictionary under `storageKey`, from standardized path to bookmark data.
//
// Linux has no sandbox, so a bookmark is a small record of its own: the path and the device and
// inode numbers the file had when the bookmark was made. It resolves to that path while
// something exists there; it is stale when the path now holds another file (the file was
// replaced, or another one moved in its place), and is then renewed for the file now there. A
// path where nothing exists any more does not resolve. Starting and stopping access always
// succeed (nothing guards the files but their permissions); the store still keeps track of what
// it started so that callers can stop it.
//
// Paths are compared after normalization ("~" expanded, made absolute, "." and ".." removed,
// no trailing "/"); symbolic links are not resolved. One lock guards the record's
// read-modify-write cycles and the active set; resolving runs outside it.
class VexaSecurityBookmarkStore {
public:
    // The store must outlive this object.
    VexaSecurityBookmarkStore(const QString& storageKey, VexaUserDefaults& defaults);

    // Makes and stores the bookmark of a file or folder, replacing an older one of the same
    // path. Throws VexaBookmarkError when no bookmark can be made (nothing is stored then).
    void saveBookmark(const QString& path);
    bool hasBookmark(const QString& path) const;
    // The record's paths, sorted ascending.
    QStringList savedPaths() const;
    std::optional<QString> resolveBookmark(const QString& path);
    // Every bookmark that resolves, sorted ascending by path.
    QStringList resolveAllBookmarks();

    std::optional<QString> startAccessing(const QString& path);
    QStringList startAccessingAllSavedBookmarks();
    void stopAccessing(const QString& path);
    void stopAccessingAll();
    // Stops its access and deletes the entry under both the path as given and its normalized
    // form.
    void removeBookmark(const QString& path);

    // Runs `body` with access to `path` started, and stops it afterwards (only if it started),
    // also when the body throws. Leaves the record and the active set alone.
    template <typename Body> auto withScopedAccess(const QString& path, Body&& body)
    {
        struct Stop {
            QString path;
            bool started;
            ~Stop()
            {
                if (started)
                    stopScopedAccess(path);
            }
        } stop{path, startScopedAccess(path)};
        return body();
    }

    // Paths whose access this store has started and not stopped (for diagnostics and tests).
    QStringList activePaths() const;

    // Starting and stopping access to one file or folder (no-ops that succeed here).
    static bool startScopedAccess(const QString& path);
    static void stopScopedAccess(const QString& path);

private:
    QMap<QString, QByteArray> readRecord() const;
    void writeRecord(const QMap<QString, QByteArray>& record);
    void store(const QString& path, const QByteArray& data);
    std::optional<QString> resolveAndRefresh(const QByteArray& data);

    VexaUserDefaults& defaults_;
    const QString storageKey_;
    mutable QMutex lock_;
    QMap<QString, QString> activeScopedURLs_;
};

// No bookmark could be made: the file's path and the system's error number.
class VexaBookmarkError : public VexaError {
public:
    VexaBookmarkError(const QString& path, int code) : path_(path), code_(code) {}
    QString path() const { return path_; }
    int code() const { return code_; }
    QString localizedDescription() const override;

private:
    QString path_;
    int code_;
};
