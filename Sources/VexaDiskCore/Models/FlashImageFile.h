#pragma once

#include "Utilities/VexaError.h"

#include <QString>
#include <optional>
#include <sys/stat.h>

// A source image opened for reading. Every read of an image the user named (inspection, the
// SHA-256, the encryption and packing checks, the unpacked size) opens it here: the open never
// waits (a FIFO with no writer, a device that blocks) and gives no controlling terminal, and the
// descriptor is kept only when it is a regular file. A link to a regular file is followed: people
// keep their images behind links.
class FlashImageFile {
public:
    // Throws VexaChecksumError when the file cannot be opened or its status read, and
    // FlashImageFileError when it is no regular file (a folder, a FIFO, a device, a socket).
    static FlashImageFile open(const QString& path);
    // The same, with nothing instead of an error.
    static std::optional<FlashImageFile> tryOpen(const QString& path);

    FlashImageFile(FlashImageFile&& other) noexcept;
    FlashImageFile& operator=(FlashImageFile&&) = delete;
    FlashImageFile(const FlashImageFile&) = delete;
    FlashImageFile& operator=(const FlashImageFile&) = delete;
    ~FlashImageFile();

    int fd() const { return fd_; }
    // The status of the open descriptor (not of the path: the file read is the file judged).
    const struct stat& status() const { return status_; }
    qint64 size() const { return qint64(status_.st_size); }
    // Reads up to `size` bytes at `offset`, retrying interrupted and short reads; the count read
    // (less at the end of the file), or -1 with errno set.
    qint64 readAt(qint64 offset, void* buffer, qint64 size) const;

private:
    FlashImageFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
    int fd_ = -1;
    struct stat status_ {};
};

// A path named as an image is not a regular file, holds nothing to write (`empty`), begins
// as packed data does in a packing that cannot be told (`unknownPacking`), or is packed in a
// way that is not unpacked here (`unsupportedPacking`, naming the packing). Worded in the
// interface language.
class FlashImageFileError : public VexaError {
public:
    enum class Kind {
        folder,
        fifo,
        device,
        socket,
        other,
        empty,
        unknownPacking,
        unsupportedPacking
    };
    FlashImageFileError(const QString& path, Kind kind, const QString& packing = {})
        : path_(path), kind_(kind), packing_(packing)
    {
    }

    QString path() const { return path_; }
    Kind kind() const { return kind_; }
    // The packing an `unsupportedPacking` file is packed with (lz4, zip, ...).
    QString packing() const { return packing_; }
    QString localizedDescription() const override;

    // The kind of a file whose type (st_mode) is not a regular file.
    static Kind kindOf(mode_t mode);

private:
    QString path_;
    Kind kind_;
    QString packing_;
};
