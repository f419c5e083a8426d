#pragma once

#include "Models/DiskURLCommand.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// Where a URL handed to the app goes: a file opened from the desktop or passed by a later
// launch, or a URL of the app's "vexadisk" scheme.
//
// - An encrypted (LUKS) image, whatever its name, is a vault to open: the app asks for its
//   passphrase and mounts it.
// - A file (or folder) URL whose name is a flash image's (isFlashImagePath) is an image for the
//   flasher.
// - Any other file URL (a file or a folder) is a target for the lock resolver, which scans it.
// - A URL that is no file is a command of the app's scheme when it parses as one; anything else
//   is ignored.
struct DiskOpenRoute {
    enum class Kind { flashImage, inspectLocks, command, ignore, openVault };

    Kind kind = Kind::ignore;
    // The local path of flashImage, inspectLocks and openVault.
    QString path;
    // The command of `command`.
    std::optional<DiskURLCommand> command;
    // Of a flash image opened together with others (forURLs): the images before it that it
    // stands in for, in their order. The flasher holds one image: they are not opened.
    QStringList passedOverImages;

    // File routes bring the studio window forward before they are carried out.
    bool showsStudio() const
    {
        return kind == Kind::flashImage || kind == Kind::inspectLocks || kind == Kind::openVault;
    }

    static DiskOpenRoute forURL(const QUrl& url);
    // The routes of URLs opened together (one launch, one request), in their order, where
    // several flash images are one route: the last, at its place, naming the others.
    static QList<DiskOpenRoute> forURLs(const QList<QUrl>& urls);
    // Whether a lower-cased path extension is one of the flashable ones: iso, img, dmg, raw, bin.
    static bool isFlashableExtension(const QString& lowerCasedExtension);
    // Whether a path names an image for the flasher: its extension, in any case, is a flashable
    // one, or one of the packings the writer unpacks (xz, gz, zst, bz2) follows a flashable one
    // (x.img.xz, x.ISO.gz). Every route that opens an image asks this (opened files and URLs,
    // drops, the Choose Image dialog).
    static bool isFlashImagePath(const QString& path);
    // The name extensions isFlashImagePath takes, without the leading dot: the flashable ones,
    // then each packed one ("iso.xz", "img.xz", …). The Choose Image dialog offers these.
    static QStringList flashImageExtensions();
    // The path extension of a local path: the text after the last "." of its last component
    // (trailing slashes ignored), lower-cased; empty without one.
    static QString lowerCasedPathExtension(const QString& path);

    bool operator==(const DiskOpenRoute&) const = default;
};
