/*
 * Opens a path once and judges the resulting descriptor by its fstat status, so the type test and
 * later reads concern the same file even if the path is replaced meanwhile. Both public openers go
 * through openRegular and then test the mode themselves; one throws, the other returns nothing. A
 * descriptor that passes belongs to the returned object until its destructor closes it, and a move
 * hands that duty on. The error class turns a rejected mode, or a kind given by its creator, into
 * a sentence in the interface language.
 */
#include "Models/FlashImageFile.h"

#include "Localization/VexaText.h"
#include "Utilities/VexaChecksumError.h"
#include "Utilities/VexaPathBytes.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Result of one open attempt: with fd at -1, error holds the errno and status means nothing;
// otherwise the receiver must close fd or hand it on.
struct Opened {
    int fd = -1;
    int error = 0;
    struct stat status {};
};

// Accepts whatever file type opens; callers must check st_mode before keeping the descriptor.
Opened openRegular(const QString& path)
{
    Opened opened;
    // O_CLOEXEC keeps the descriptor from leaking into programs this process executes.
    opened.fd = ::open(detail::encodeUtf8Losslessly(path).constData(),
                       O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened.fd < 0) {
        opened.error = errno;
        return opened;
    }
    if (::fstat(opened.fd, &opened.status) != 0) {
        // Saved before close, which may overwrite errno.
        opened.error = errno;
        ::close(opened.fd);
        opened.fd = -1;
    }
    return opened;
}

} // namespace

FlashImageFile FlashImageFile::open(const QString& path)
{
    const Opened opened = openRegular(path);
    if (opened.fd < 0)
        throw VexaChecksumError(path, opened.error);
    if (!S_ISREG(opened.status.st_mode)) {
        ::close(opened.fd);
        // The descriptor is already closed here, but the mode was copied into opened.status and
        // stays usable.
        throw FlashImageFileError(path, FlashImageFileError::kindOf(opened.status.st_mode));
    }
    return FlashImageFile(opened.fd, opened.status);
}

std::optional<FlashImageFile> FlashImageFile::tryOpen(const QString& path)
{
    const Opened opened = openRegular(path);
    if (opened.fd < 0)
        return std::nullopt;
    if (!S_ISREG(opened.status.st_mode)) {
        ::close(opened.fd);
        return std::nullopt;
    }
    return FlashImageFile(opened.fd, opened.status);
}

FlashImageFile::FlashImageFile(FlashImageFile&& other) noexcept
    : fd_(other.fd_), status_(other.status_)
{
    // Without this the moved-from object's destructor would close the descriptor its new owner
    // still uses.
    other.fd_ = -1;
}

FlashImageFile::~FlashImageFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// pread leaves the descriptor's file position alone, so calls don't depend on each other's order.
// With size 10 and 6 bytes left after offset, the first pass gets 6, the next gets 0, and 6 is
// returned.
qint64 FlashImageFile::readAt(qint64 offset, void* buffer, qint64 size) const
{
    auto* out = static_cast<char*>(buffer);
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd_, out + got, size_t(size - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        // An error after some bytes have arrived still gives -1; the partial count is dropped.
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

FlashImageFileError::Kind FlashImageFileError::kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return Kind::folder;
    if (S_ISFIFO(mode))
        return Kind::fifo;
    if (S_ISBLK(mode) || S_ISCHR(mode))
        return Kind::device;
    if (S_ISSOCK(mode))
        return Kind::socket;
    // A regular file's mode would also end up here, so callers rule that out first.
    return Kind::other;
}

QString FlashImageFileError::localizedDescription() const
{
    QString en, tr;
    // The first five kinds only pick a noun for the shared sentence at the end; the others return
    // a whole sentence of their own.
    switch (kind_) {
    case Kind::folder:
        en = u"a folder"_s, tr = u"bir klasör"_s;
        break;
    case Kind::fifo:
        en = u"a named pipe (FIFO)"_s, tr = u"adlandırılmış bir kanal (FIFO)"_s;
        break;
    case Kind::device:
        en = u"a device"_s, tr = u"bir aygıt"_s;
        break;
    case Kind::socket:
        en = u"a socket"_s, tr = u"bir soket"_s;
        break;
    case Kind::other:
        en = u"a special file"_s, tr = u"özel bir dosya"_s;
        break;
    case Kind::empty:
        return vexaText(u"Cannot use %1 as an image: there is nothing in it to write."_s,
                        u"%1 kalıp olarak kullanılamaz: içinde yazılacak hiçbir şey yok."_s)
            .arg(path_);
    case Kind::unknownPacking:
        return vexaText(u"Cannot use %1 as an image: it begins like a compressed file, but how it "
                        u"is compressed cannot be told, so it can be neither unpacked nor written "
                        u"as it is."_s,
                        u"%1 kalıp olarak kullanılamaz: sıkıştırılmış bir dosya gibi başlıyor, "
                        u"ancak nasıl sıkıştırıldığı anlaşılamıyor; bu yüzden ne açılabilir ne de "
                        u"olduğu gibi yazılabilir."_s)
            .arg(path_);
    case Kind::unsupportedPacking:
        return vexaText(u"Cannot use %1 as an image: it is packed with %2, which this flasher "
                        u"cannot unpack: unpack it first."_s,
                        u"%1 kalıp olarak kullanılamaz: %2 ile paketlenmiş ve bu yazdırıcı onu "
                        u"açamıyor: önce paketini açın."_s)
            .arg(path_, packing_);
    }
    // Both values go into one arg call, so a path that itself contains "%2" is not substituted
    // again.
    return vexaText(u"Cannot use %1 as an image: it is %2, not a regular file."_s,
                    u"%1 kalıp olarak kullanılamaz: normal bir dosya değil, %2."_s)
        .arg(path_, vexaText(en, tr));
}
