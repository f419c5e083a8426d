#include "Engine/ImageFlashEngine.h"

#include "DiskStorage.h"
#include "Engine/DiskDiscoveryEngine.h"
#include "ImageCompressionMagic.h"
#include "Localization/VexaText.h"
#include "Models/DiskOperationError.h"
#include "Models/FlashImageFile.h"
#include "MountInfo.h"
#include "System/VexaProcessRunner.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaChecksumError.h"
#include "Utilities/VexaPathBytes.h"
#include "Utilities/VexaSha256.h"
#include "Utilities/VexaUniqueFd.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kHashChunk = 4 * 1024 * 1024;

QString lastPathComponent(const QString& path)
{
    return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

// What `question` gives; one that could not be asked at all (no child could be started to ask
// what the disk writes, out of descriptors or processes) refuses the flash saying so, with
// nothing written, never as a file system that does not answer.
template <class Question> auto askedOrCannotAsk(Question&& question)
{
    try {
        return question();
    } catch (const vexa::bounded::CannotAsk& failure) {
        throw DiskOperationError::vaultOperationFailed(
            DiskToolReason(
                {{u"cannot-ask"_s, {QString::fromLocal8Bit(std::strerror(failure.error))}}})
                .text() +
            vexaText(u": nothing was written."_s, u": hiçbir şey yazılmadı."_s));
    }
}

// Refuses, with nothing written, a flash of `image` onto the whole disk `node` whose writes
// would reach the image, by the rule the writer applies (vexa::storage::imageRisk).
void refuseWhereWritingChangesImage(const FlashImageInfo& image, const QString& node)
{
    const QByteArray path = detail::encodeUtf8Losslessly(image.url);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return; // the caller has found the file; one gone since is the writer's to refuse
    using vexa::storage::ImageRisk;
    const vexa::storage::ImageRiskFound found = askedOrCannotAsk([&] {
        return vexa::storage::imageRisk(
            st, AT_FDCWD, path.constData(), 0,
            vexa::storage::writtenBy(
                detail::encodeUtf8Losslessly(lastPathComponent(node)).toStdString()));
    });
    const QString detail = QString::fromStdString(found.detail);
    switch (found.risk) {
    case ImageRisk::none:
        return;
    case ImageRisk::isBackingFile:
    case ImageRisk::storedOn:
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"The image %1 is stored on %2, the disk it would overwrite: copy it to "
                     u"another disk first. Nothing was written."_s,
                     u"%1 kalıbı, üzerine yazılacak %2 diskinde duruyor: önce başka bir diske "
                     u"kopyalayın. Hiçbir şey yazılmadı."_s)
                .arg(image.fileName, node));
    case ImageRisk::imageUntold:
    case ImageRisk::writtenUntold:
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"Cannot tell whether writing %2 leaves the image %1 as it is (%3): "
                     u"nothing was written."_s,
                     u"%2 diskine yazmanın %1 kalıbını olduğu gibi bırakıp bırakmadığı "
                     u"anlaşılamıyor (%3): hiçbir şey yazılmadı."_s)
                .arg(image.fileName, node, detail));
    case ImageRisk::sharedWithHeld:
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"%1 writes the file behind %2, which is in use (mounted, part of a file "
                     u"system or held): writing it could change the image or other data. "
                     u"Nothing was written."_s,
                     u"%1, kullanımda olan (bağlı, bir dosya sisteminin parçası ya da tutulan) "
                     u"%2 aygıtının arkasındaki dosyaya yazar: ona yazmak kalıbı ya da başka "
                     u"verileri değiştirebilir. Hiçbir şey yazılmadı."_s)
                .arg(node, detail));
    }
}

// What the disk tool reports about a whole disk right now.
struct DiskFacts {
    QString identifier;
    QString deviceNode;
    qint64 size = 0;
    bool internal = true;
    bool removable = false;
    bool ejectable = false;
    QString bus;
};

DiskFacts currentDiskFacts(const QString& diskutil, const QString& identifier)
{
    const auto result = VexaProcessRunner::run(
        diskutil, {QStringLiteral("info"), QStringLiteral("-plist"), identifier});
    const auto plist = detail::readPropertyList(result.stdout);
    if (result.exitCode != 0 || !plist || plist->typeId() != QMetaType::QVariantMap)
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"The disk %1 is no longer attached; scan the disks again."_s,
                     u"%1 diski artık bağlı değil; diskleri yeniden tarayın."_s)
                .arg(identifier));
    const QVariantMap info = plist->toMap();
    DiskFacts facts;
    facts.identifier = info.value(QStringLiteral("DeviceIdentifier")).toString();
    facts.deviceNode = info.value(QStringLiteral("DeviceNode")).toString();
    const QVariant size = info.contains(QStringLiteral("TotalSize"))
                              ? info.value(QStringLiteral("TotalSize"))
                              : info.value(QStringLiteral("Size"));
    facts.size = size.toLongLong();
    facts.internal = info.value(QStringLiteral("Internal")).toBool();
    facts.removable = info.value(QStringLiteral("RemovableMedia")).toBool() ||
                      info.value(QStringLiteral("Removable")).toBool();
    facts.ejectable = info.value(QStringLiteral("Ejectable")).toBool();
    facts.bus = info.value(QStringLiteral("BusProtocol")).toString();
    return facts;
}

// The node must still be the target: same identifier, same size, still external media, and a
// whole-disk block device.
QString verifiedDeviceNode(const QString& diskutil, const QString& identifier, qint64 expectedSize)
{
    const DiskFacts facts = currentDiskFacts(diskutil, identifier);
    const auto stale = [&](const QString& why) {
        return DiskOperationError::vaultOperationFailed(
            vexaText(u"The disk list is out of date (%1): scan the disks again before flashing "
                     u"%2."_s,
                     u"Disk listesi güncel değil (%1): %2 diskine yazdırmadan önce diskleri "
                     u"yeniden tarayın."_s)
                .arg(why, identifier));
    };
    if (facts.identifier != identifier)
        throw stale(vexaText(u"the identifier now names another disk"_s,
                             u"bu kimlik artık başka bir diski gösteriyor"_s));
    if (expectedSize > 0 && facts.size != expectedSize)
        throw stale(vexaText(u"the disk size changed"_s, u"diskin boyutu değişti"_s));
    if (facts.internal ||
        (!facts.removable && !facts.ejectable && facts.bus != QLatin1String("USB") &&
         facts.bus != QLatin1String("Secure Digital")))
        throw stale(vexaText(u"the disk is no longer removable media"_s,
                             u"disk artık çıkarılabilir bir ortam değil"_s));
    const QString node = facts.deviceNode;
    struct stat st {};
    if (!node.startsWith(QLatin1String("/dev/")) || node.contains(QLatin1String("/../")) ||
        ::stat(detail::encodeUtf8Losslessly(node).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        throw stale(vexaText(u"no block device for it"_s, u"ona ait blok aygıtı yok"_s));
    const QString sysName = lastPathComponent(node);
    if (QFileInfo::exists(QStringLiteral("/sys/class/block/%1/partition").arg(sysName)) ||
        !QFileInfo::exists(QStringLiteral("/sys/block/%1").arg(sysName)))
        throw stale(
            vexaText(u"its node is not a whole disk"_s, u"aygıt düğümü bütün bir disk değil"_s));
    // As the writer judges it: also a loop device over a disk that carries the system.
    const vexa::storage::Storage written =
        askedOrCannotAsk([&] { return vexa::storage::writtenBy(sysName.toStdString()); });
    if (vexa::storage::shareAny(vexa::storage::systemDisks(), written.disks))
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"Refusing to flash %1: it carries the running system."_s,
                     u"%1 diskine yazdırılmıyor: çalışan sistem bu diskte."_s)
                .arg(node));
    return node;
}

// The bytes a flash writes, as far as known before writing: the file itself, or the unpacked
// size a packed image records (0 when it records none).
qint64 writtenSize(const FlashImageInfo& image)
{
    if (image.compression == ImageCompression::none)
        return image.sizeBytes;
    return image.unpackedSizeBytes.value_or(0);
}

// A file's identity and state as far as a flash cares: the file its path names, its size
// and its last change.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = -1;
    timespec modified{};
    bool operator==(const FileState& o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileState fileState(const QString& path)
{
    struct stat st {};
    if (::stat(detail::encodeUtf8Losslessly(path).constData(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, qint64(st.st_size), st.st_mtim};
}

QString imageChangedDuringWrite()
{
    return vexaText(u"The image file changed while it was written, so the disk does not hold "
                    u"it: the disk is left partly written. Flash it again from a file that "
                    u"nothing changes."_s,
                    u"Kalıp dosyası yazılırken değişti, bu yüzden disk onu tutmuyor: disk kısmen "
                    u"yazılmış halde kaldı. Hiçbir şeyin değiştirmediği bir dosyadan yeniden "
                    u"yazdırın."_s);
}

// What the writer's line says the disk holds after a failure (its last words).
enum class DiskLeft { unknown, nothingWritten, partlyWritten, unconfirmed };

DiskLeft diskLeftBy(const QString& why)
{
    if (why.endsWith(u"nothing was written"_s))
        return DiskLeft::nothingWritten;
    if (why.endsWith(u"the disk is left partly written"_s))
        return DiskLeft::partlyWritten;
    if (why.endsWith(u"cannot be confirmed as the whole image"_s))
        return DiskLeft::unconfirmed;
    return DiskLeft::unknown;
}

// A failure told as it is, after the interface language's lead.
QString flashFailed(const QString& why)
{
    return vexaText(u"Flash failed: "_s, u"Yazdırma başarısız: "_s) + why;
}

// How each line the writer (vexadisk-flash) writes begins.
constexpr QByteArrayView kWriterLead = "vexadisk-flash: ";

// What a failed write tells the person: the failing step's own last line (`line`, as written),
// led by a sentence in the interface language for the writer's failures a person can act on.
// The writer's exit codes mean something only for a line the writer wrote (the disk tool has
// codes of its own). The line is taken before the escapes of the names in it are undone: a line
// break in a name starts no line of its own.
QString writerFailure(int exitCode, QByteArrayView line)
{
    QByteArrayView said = line.trimmed();
    const bool fromWriter = said.startsWith(kWriterLead);
    if (fromWriter)
        said = said.sliced(kWriterLead.size());
    const std::string words =
        vexa::mounts::unescape(std::string_view(said.data(), size_t(said.size())));
    const QString why =
        detail::decodeUtf8Losslessly(words.data(), qsizetype(words.size())).trimmed();
    if (why.isEmpty())
        return vexaText(u"Flash failed with exit %1."_s,
                        u"Yazdırma %1 çıkış koduyla başarısız oldu."_s)
            .arg(exitCode);
    const int writerExit = fromWriter ? exitCode : -1;
    const DiskLeft left = diskLeftBy(why);
    if (writerExit == 5 && why.contains(u"the disk is write-protected"_s)) {
        const QString node = why.section(u": "_s, 0, 0);
        if (left == DiskLeft::partlyWritten)
            return vexaText(u"%1 became write-protected during the write (an SD card's lock "
                            u"switch may have been moved): the disk is left partly written."_s,
                            u"%1 yazma sırasında yazmaya karşı korumalı hale geldi (SD kartın "
                            u"kilit anahtarı kaydırılmış olabilir): disk kısmen yazılmış halde "
                            u"kaldı."_s)
                .arg(node);
        return vexaText(u"%1 is write-protected (an SD card's lock switch may be on): nothing "
                        u"was written."_s,
                        u"%1 yazmaya karşı korumalı (SD kartın kilit anahtarı açık olabilir): "
                        u"hiçbir şey yazılmadı."_s)
            .arg(node);
    }
    const QString replacedMark = u" is no longer the one that was confirmed"_s;
    if (writerExit == 6 && why.startsWith(u"the disk at "_s) && why.contains(replacedMark)) {
        const QString node = why.mid(12, why.indexOf(replacedMark) - 12);
        return vexaText(u"The disk at %1 is not the one you confirmed: another disk was plugged "
                        u"in there since. Nothing was written; choose the disk again."_s,
                        u"%1 konumundaki disk onayladığınız disk değil: o zamandan beri oraya "
                        u"başka bir disk takıldı. Hiçbir şey yazılmadı; diski yeniden seçin."_s)
            .arg(node);
    }
    switch (writerExit) {
    case 3:
        return vexaText(u"The image does not fit on the disk: "_s, u"Kalıp diske sığmıyor: "_s) +
               why;
    case 4:
        if (left == DiskLeft::unconfirmed)
            return vexaText(u"All the compressed image unpacked to was written, but it cannot be "
                            u"confirmed as the whole image: "_s,
                            u"Sıkıştırılmış kalıptan açılan her şey yazıldı, ancak bunun kalıbın "
                            u"tamamı olduğu doğrulanamıyor: "_s) +
                   why;
        return vexaText(u"The compressed image is damaged or incomplete: "_s,
                        u"Sıkıştırılmış kalıp bozuk ya da eksik: "_s) +
               why;
    case 7:
        if (left == DiskLeft::nothingWritten)
            return vexaText(u"The image file changed while it was read: nothing was written. "
                            u"Flash it again from a file that nothing changes."_s,
                            u"Kalıp dosyası okunurken değişti: hiçbir şey yazılmadı. Hiçbir "
                            u"şeyin değiştirmediği bir dosyadan yeniden yazdırın."_s) +
                   QLatin1Char(' ') + why;
        return imageChangedDuringWrite() + QLatin1Char(' ') + why;
    default:
        return flashFailed(why);
    }
}

// What a failed step of the flash tells the person: the disk tool's reason, when it gave it in
// its own forms, in the interface language; else what the step's last line says (writerFailure).
QString stepFailure(const VexaProcessResult& result)
{
    const DiskToolErrorLines lines = DiskToolErrorLines::of(result.stderr);
    if (const DiskToolReason said = lines.reason(); said.isKnown())
        return flashFailed(said.text());
    return writerFailure(result.exitCode, lines.lastLine());
}

// The disk tool's exit code for an eject that the kernel finishes when the last program that
// holds the disk closes it.
constexpr int kDiskToolEjectDeferred = 3;

// The flash log of a write that is done and synced while the disk's eject waits for the
// program that holds it, worded as an eject that waits is everywhere else.
QString writtenEjectDeferred(const QString& fileName, const QString& node,
                             const QString& identifier, const QString& holders,
                             const DiskToolReason& account)
{
    return vexaText(u"%1 was written to %2 and synced. "_s,
                    u"%1, %2 diskine yazıldı ve eşitlendi. "_s)
               .arg(fileName, node) +
           DiskOperationError::ejectDeferred(identifier, holders, account).localizedDescription();
}

} // namespace

bool detail::isRootControlled(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    bool first = true;
    while (!current.isEmpty()) {
        struct stat st {};
        if (::stat(detail::encodeUtf8Losslessly(current).constData(), &st) != 0 || st.st_uid != 0)
            return false;
        const bool writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (writableByOthers && (first || !(st.st_mode & S_ISVTX)))
            return false;
        first = false;
        if (current == QLatin1String("/"))
            break;
        current = QFileInfo(current).path();
    }
    return true;
}

ImageFlashEngine::Tools ImageFlashEngine::Tools::bundled()
{
    const VexaBundle& bundle = VexaBundle::main();
    Tools tools;
    tools.diskutil = DiskDiscoveryEngine::defaultDiskutilPath();
    tools.osascript = bundle.helperPath(QStringLiteral("osascript"));
    tools.writer = bundle.helperPath(QStringLiteral("vexadisk-flash"));
    return tools;
}

ImageFlashEngine::ImageFlashEngine() : tools_(Tools::bundled()) {}

ImageFlashEngine::ImageFlashEngine(Tools tools) : tools_(std::move(tools)) {}

FlashImageInfo ImageFlashEngine::inspectImage(const QString& url,
                                              const std::optional<QString>& expectedSHA256,
                                              VexaProcessCancellation* cancellation) const
{
    const auto stopWhenCancelled = [cancellation] {
        if (cancellation && cancellation->isCancelled())
            throw VexaProcessError::cancelled();
    };
    stopWhenCancelled();
    const FlashImageFile file = FlashImageFile::open(url);
    QByteArray header(512, '\0');
    const qint64 got = file.readAt(0, header.data(), header.size());
    header.truncate(got < 0 ? 0 : got); // a failing read counts as an empty header
    FlashImageInfo info(url, lastPathComponent(url), file.size(),
                        DiskImageFormat::detect(url, header), std::nullopt, expectedSHA256);
    // A file that begins as packed data does but whose packing cannot be told, or that is packed
    // in a way not unpacked here, is refused: it can be neither unpacked nor written as it is.
    const ImageCompressionMagic::Packing packing = ImageCompressionFacts::packingOf(file);
    if (packing == ImageCompressionMagic::Packing::unrecognised)
        throw FlashImageFileError(url, FlashImageFileError::Kind::unknownPacking);
    const std::optional<ImageCompression> compression = ImageCompressionFacts::detect(file);
    if (!compression)
        throw FlashImageFileError(url, FlashImageFileError::Kind::unsupportedPacking,
                                  QString::fromLatin1(ImageCompressionMagic::toolName(packing)));
    info.compression = *compression;
    if (info.compression != ImageCompression::none) {
        info.unpackedSizeBytes =
            ImageCompressionFacts::unpackedSize(url, info.compression, cancellation);
        stopWhenCancelled(); // a walk cut short by the token found no size
    }
    // An image with nothing to write is no image to flash: an empty file, or a packed one
    // whose format records that it unpacks to nothing.
    if (info.sizeBytes == 0 || info.unpackedSizeBytes == 0)
        throw FlashImageFileError(url, FlashImageFileError::Kind::empty);
    return info;
}

QString ImageFlashEngine::computeSHA256(const QString& url, VexaProcessCancellation* cancellation,
                                        const std::function<void(double)>& onProgress) const
{
    const FlashImageFile file = FlashImageFile::open(url);
    const double total = file.size() > 1 ? double(file.size()) : 1.0;

    VexaSha256 hash;
    QByteArray chunk(kHashChunk, Qt::Uninitialized);
    qint64 processed = 0;
    for (;;) {
        if (cancellation && cancellation->isCancelled())
            throw VexaProcessError::cancelled();
        const qint64 got = file.readAt(processed, chunk.data(), kHashChunk);
        if (got < 0)
            throw VexaChecksumError(url, errno);
        if (got == 0)
            break;
        hash.addData(chunk.constData(), got);
        processed += got;
        if (onProgress)
            onProgress(std::min(double(processed) / total, 1.0));
    }
    return hash.hexResult();
}

FlashSafetyAssessment
ImageFlashEngine::validateFlashTarget(const PhysicalDiskInfo& disk,
                                      const std::optional<FlashImageInfo>& image)
{
    FlashSafetyAssessment a;
    const auto block = [&](const QString& en, const QString& tr) {
        a.blockingReasonsEN << en;
        a.blockingReasonsTR << tr;
    };
    const QString id = DiskDiscoveryEngine::sanitizeDiskIdentifier(disk.id);
    if (id.isEmpty() || id == QLatin1String("disk0"))
        block(QStringLiteral("Primary internal controller (disk0) is permanently blocked."),
              QStringLiteral(
                  "Birincil dahili disk denetleyicisi (disk0) kalıcı olarak korumalıdır."));
    if (disk.isInternal)
        block(QStringLiteral("Internal disks are hard-blocked from raw flashing."),
              QStringLiteral("Dahili diskler ham yazdırmaya karşı donanımsal olarak kilitlidir."));
    if (disk.containsBootVolume)
        block(QStringLiteral("Disk hosts the active Linux boot volume."),
              QStringLiteral("Disk aktif Linux başlangıç birimini barındırıyor."));
    if (disk.isDiskImage || disk.isVirtualAPFSContainer)
        block(QStringLiteral("Virtual disks (loop devices) and disk images cannot be flashed."),
              QStringLiteral("Sanal disklere (loop aygıtları) veya disk kalıplarına yazdırma "
                             "yapılamaz."));
    if (!disk.isRemovable && !disk.isEjectable && disk.busProtocol != DiskBusProtocol::usb &&
        disk.busProtocol != DiskBusProtocol::sdCard)
        block(QStringLiteral("Target is not detected as removable external media (USB / SD)."),
              QStringLiteral("Hedef çıkarılabilir harici medya (USB / SD) olarak algılanmadı."));
    if (image) {
        if (image->sizeBytes < 1) {
            block(QStringLiteral("Source image is empty (0 bytes)."),
                  QStringLiteral("Kaynak disk kalıbı boş (0 bayt)."));
        } else if (const qint64 written = writtenSize(*image);
                   disk.sizeBytes >= 1 && disk.sizeBytes < written) {
            // A packed image is judged by what it unpacks to where its format records that;
            // where it does not, the writer stops as soon as the stream outgrows the disk.
            const QString i = VexaByteFormatter::format(written);
            const QString d = VexaByteFormatter::format(disk.sizeBytes);
            block(QStringLiteral("Image (") + i + QStringLiteral(") exceeds target capacity (") +
                      d + QStringLiteral(")."),
                  QStringLiteral("Kalıp boyutu (") + i +
                      QStringLiteral(") hedef disk kapasitesini (") + d +
                      QStringLiteral(") aşıyor."));
        }
        if (image->checksumStatus() == ChecksumMatchStatus::mismatch)
            block(
                QStringLiteral("SHA-256 checksum mismatch \u2014 do not flash a corrupted image."),
                QStringLiteral(
                    "SHA-256 sağlama toplamı uyuşmuyor \u2014 bozuk kalıp yazdırılmamalı."));
    }
    a.isSafeToFlash = a.blockingReasonsEN.isEmpty();
    return a;
}

QString ImageFlashEngine::shellQuote(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString ImageFlashEngine::buildFlashShellCommand(const QString& imageURL,
                                                 const PhysicalDiskInfo& targetDisk,
                                                 const Tools& tools)
{
    const FlashImageInfo provisional(imageURL, lastPathComponent(imageURL), 1,
                                     DiskImageFormatKind::iso9660);
    const FlashSafetyAssessment assessment = validateFlashTarget(targetDisk, provisional);
    if (!assessment.isSafeToFlash)
        throw DiskOperationError::unsafeFlashTarget(assessment.blockingReasonsEN);
    const QString n = DiskDiscoveryEngine::sanitizeDiskIdentifier(targetDisk.id);
    // The image as it is now: its packing and the bytes it puts on the disk.
    FlashImageInfo current = provisional;
    current.compression = compressionOf(imageURL);
    current.sizeBytes = fileState(imageURL).size;
    if (current.compression != ImageCompression::none)
        current.unpackedSizeBytes =
            ImageCompressionFacts::unpackedSize(imageURL, current.compression);
    const QString node = verifiedDeviceNode(tools.diskutil, n, targetDisk.sizeBytes);
    return flashShellCommand(imageURL, n, node, tools, current.compression,
                             exactWrittenSize(current), diskSequenceOf(node));
}

std::optional<QString> ImageFlashEngine::commandPreview(const FlashImageInfo& image,
                                                        const PhysicalDiskInfo& target) const
{
    // A disk the scan gave a block device to is shown with it, without asking the disk tool;
    // the flash itself checks the device again before it writes.
    try {
        if (target.deviceNode && !target.deviceNode->isEmpty()) {
            if (!validateFlashTarget(target, std::nullopt).isSafeToFlash)
                return std::nullopt;
            return flashShellCommand(image.url,
                                     DiskDiscoveryEngine::sanitizeDiskIdentifier(target.id),
                                     *target.deviceNode, tools_, image.compression,
                                     exactWrittenSize(image), diskSequenceOf(*target.deviceNode));
        }
        return buildFlashShellCommand(image.url, target, tools_);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<quint64> ImageFlashEngine::diskSequenceOf(const QString& deviceNode)
{
    const QString name = lastPathComponent(deviceNode);
    if (!deviceNode.startsWith(QLatin1String("/dev/")) || name.isEmpty() ||
        name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    QFile file(QStringLiteral("/sys/class/block/") + name + QStringLiteral("/diskseq"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const quint64 sequence = file.readAll().trimmed().toULongLong(&ok);
    if (!ok || sequence == 0)
        return std::nullopt;
    return sequence;
}

std::optional<qint64> ImageFlashEngine::exactWrittenSize(const FlashImageInfo& image)
{
    switch (image.compression) {
    case ImageCompression::none:
        if (image.sizeBytes > 0)
            return image.sizeBytes;
        break;
    case ImageCompression::xz:
    case ImageCompression::zstd:
    case ImageCompression::gzip:
        if (image.unpackedSizeBytes && *image.unpackedSizeBytes > 0)
            return image.unpackedSizeBytes;
        break;
    case ImageCompression::bzip2:
        break;
    }
    return std::nullopt;
}

namespace {

// The writer's arguments after its path. `image`: the image's path as the writer is to get it
// (shell-quoted where a shell passes it on).
QStringList writerArguments(const QString& image, const QString& deviceNode,
                            ImageCompression compression, std::optional<qint64> exactSize,
                            std::optional<quint64> diskSequence)
{
    QStringList args = {QStringLiteral("if=") + image, QStringLiteral("of=") + deviceNode,
                        QStringLiteral("bs=4M")};
    if (compression != ImageCompression::none)
        args << QStringLiteral("decompress=") + rawValue(compression);
    if (exactSize)
        args << QStringLiteral("size=") + QString::number(*exactSize);
    if (diskSequence)
        args << QStringLiteral("diskseq=") + QString::number(*diskSequence);
    return args;
}

} // namespace

QString ImageFlashEngine::flashShellCommand(const QString& imageURL, const QString& identifier,
                                            const QString& deviceNode, const Tools& tools,
                                            ImageCompression compression,
                                            std::optional<qint64> exactSize,
                                            std::optional<quint64> diskSequence)
{
    const QString diskutil = shellQuote(tools.diskutil);
    const QString write =
        shellQuote(tools.writer) + QLatin1Char(' ') +
        writerArguments(shellQuote(imageURL), deviceNode, compression, exactSize, diskSequence)
            .join(QLatin1Char(' '));
    // The sync names the disk: a sync of every file system would wait as long as any of them
    // does not answer (a hung FUSE or network mount), with the disk written and nothing told.
    return diskutil + QStringLiteral(" unmountDisk ") + identifier + QStringLiteral(" && ") +
           write + QStringLiteral(" && ") + tools.sync + QLatin1Char(' ') + deviceNode +
           QStringLiteral(" && ") + diskutil + QStringLiteral(" eject ") + identifier;
}

ImageCompression ImageFlashEngine::compressionOf(const QString& path)
{
    const std::optional<FlashImageFile> file = FlashImageFile::tryOpen(path);
    if (!file)
        return ImageCompression::none;
    return ImageCompressionFacts::detect(*file).value_or(ImageCompression::none);
}

ImageFlashEngine::InstallRefusal ImageFlashEngine::installRefusal(const Tools& tools,
                                                                  bool runsAsRoot)
{
    if (runsAsRoot) {
        // Only tools that nobody but root can replace may run with administrator rights.
        for (const QString& tool : {tools.diskutil, tools.osascript, tools.writer, tools.sync})
            if (!detail::isRootControlled(tool))
                return InstallRefusal::toolsNotRootControlled;
        return InstallRefusal::none;
    }
    if (tools.writer.isEmpty() || !detail::isRootControlled(tools.writer))
        return InstallRefusal::writerNotRootControlled;
    if (!detail::isRootControlled(tools.pkexec) || !detail::isRootControlled(tools.setsid))
        return InstallRefusal::noPkexec;
    return InstallRefusal::none;
}

QString ImageFlashEngine::installRefusalText(InstallRefusal refusal, const Tools& tools,
                                             std::optional<VexaLanguage> language)
{
    switch (refusal) {
    case InstallRefusal::none:
        break;
    case InstallRefusal::toolsNotRootControlled:
        return vexaText(u"Cannot flash from this copy of VexaDisk: its helper tools are not "
                        u"root-owned tools that only root can change. Install the VexaDisk "
                        u"package to flash."_s,
                        u"VexaDisk'in bu kopyasıyla yazdırılamaz: yardımcı araçları yalnızca "
                        u"root'un değiştirebildiği, root'a ait araçlar değil. Yazdırmak için "
                        u"VexaDisk paketini kurun."_s,
                        {}, language);
    case InstallRefusal::writerNotRootControlled:
        return vexaText(u"Cannot flash from this copy of VexaDisk: it is installed for your "
                        u"user only (%1), and writing a disk needs the system-wide VexaDisk "
                        u"package."_s,
                        u"VexaDisk'in bu kopyasıyla yazdırılamaz: yalnızca sizin kullanıcınız "
                        u"için kurulu (%1); bir diske yazmak sistem genelinde kurulu VexaDisk "
                        u"paketini gerektirir."_s,
                        {}, language)
            .arg(QFileInfo(tools.writer).path());
    case InstallRefusal::noPkexec:
        return vexaText(u"Cannot flash: pkexec is not installed, so VexaDisk cannot ask for "
                        u"administrator rights."_s,
                        u"Yazdırılamaz: pkexec kurulu değil, bu yüzden VexaDisk yönetici izni "
                        u"isteyemiyor."_s,
                        {}, language);
    }
    return {};
}

QString ImageFlashEngine::flashAsUser(const QString& imageURL, const QString& identifier,
                                      const QString& deviceNode, ImageCompression compression,
                                      std::optional<qint64> exactSize,
                                      std::optional<quint64> diskSequence) const
{
    const auto diskTool = [&](const QString& verb) {
        const VexaProcessResult r = VexaProcessRunner::run(tools_.diskutil, {verb, identifier});
        if (r.exitCode != 0)
            throw DiskOperationError::vaultOperationFailed(stepFailure(r));
    };
    diskTool(QStringLiteral("unmountDisk"));
    const QStringList args =
        QStringList{QStringLiteral("--wait"), tools_.pkexec,
                    QStringLiteral("--disable-internal-agent"), tools_.writer} +
        writerArguments(imageURL, deviceNode, compression, exactSize, diskSequence);
    // In a session of its own: no controlling terminal, so nothing can prompt there.
    const VexaProcessResult r = VexaProcessRunner::run(tools_.setsid, args);
    // pkexec: 126 when the person dismissed the dialog, 127 when the password was wrong, the
    // action is not allowed at all or no one could be asked (no polkit agent: only its own
    // line, which pkexec does not translate, tells that case apart).
    if (r.exitCode == 126 || r.exitCode == 127) {
        const bool noAgent =
            r.exitCode == 127 && r.stderrString().contains(u"No authentication agent found"_s);
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"Not authorized to write %1 onto %2: nothing was written."_s,
                     u"%1 kalıbını %2 diskine yazma izni verilmedi: hiçbir şey yazılmadı."_s)
                .arg(lastPathComponent(imageURL), deviceNode) +
            (noAgent ? vexaText(u" (No authentication agent answered.)"_s,
                                u" (Hiçbir kimlik doğrulama aracısı yanıt vermedi.)"_s)
                     : QString()));
    }
    if (r.exitCode != 0)
        throw DiskOperationError::vaultOperationFailed(
            writerFailure(r.exitCode, DiskToolErrorLines::of(r.stderr).lastLine()));
    // The disk's own buffers only (see flashShellCommand).
    VexaProcessRunner::run(tools_.sync, {deviceNode});
    const VexaProcessResult ejected =
        VexaProcessRunner::run(tools_.diskutil, {QStringLiteral("eject"), identifier});
    if (ejected.signal == 0 && ejected.exitCode == kDiskToolEjectDeferred)
        return writtenEjectDeferred(lastPathComponent(imageURL), deviceNode, identifier,
                                    ejected.stdoutString().trimmed(),
                                    DiskToolReason::read(ejected.stderr));
    if (ejected.exitCode != 0)
        throw DiskOperationError::vaultOperationFailed(stepFailure(ejected));
    return {};
}

QString ImageFlashEngine::deviceNode(const QString& identifier) const
{
    const QString id = DiskDiscoveryEngine::sanitizeDiskIdentifier(identifier);
    if (id.isEmpty())
        return {};
    try {
        return currentDiskFacts(tools_.diskutil, id).deviceNode;
    } catch (const std::exception&) {
        return {};
    }
}

QString ImageFlashEngine::flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target,
                                     bool dryRun, std::optional<quint64> diskSequence) const
{
    // The packing and the unpacked size are read from the file again: the record may be older
    // than the file, or come from a stored form that does not keep them.
    FlashImageInfo current = image;
    current.compression = compressionOf(image.url);
    current.unpackedSizeBytes =
        current.compression == ImageCompression::none
            ? std::nullopt
            : ImageCompressionFacts::unpackedSize(image.url, current.compression);
    const FlashSafetyAssessment assessment = validateFlashTarget(target, current);
    if (!assessment.isSafeToFlash)
        throw DiskOperationError::unsafeFlashTarget(assessment.blockingReasonsEN);
    // The file must still be the one that was inspected (and hashed): the person saw its size
    // and its checksum.
    const FileState before = fileState(image.url);
    if (before.size < 0)
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"Cannot read the image %1 any more: nothing was written."_s,
                     u"%1 kalıbı artık okunamıyor: hiçbir şey yazılmadı."_s)
                .arg(image.url));
    if (before.size != image.sizeBytes)
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"The image %1 changed since it was opened (%2, now %3): open it again. "
                     u"Nothing was written."_s,
                     u"%1 kalıbı açıldığından beri değişti (%2, şimdi %3): yeniden açın. Hiçbir "
                     u"şey yazılmadı."_s)
                .arg(image.fileName, VexaByteFormatter::format(image.sizeBytes),
                     VexaByteFormatter::format(before.size)));
    const QString id = DiskDiscoveryEngine::sanitizeDiskIdentifier(target.id);
    const QString node = verifiedDeviceNode(tools_.diskutil, id, target.sizeBytes);
    // Writing the target must leave the image as it is, judged as the writer judges it (an
    // image on the target itself would also be unmounted away before it is read).
    refuseWhereWritingChangesImage(image, node);
    current.sizeBytes = before.size;
    // The disk the person confirmed must still be the one at the node; without a confirmed one,
    // the writer is held to the disk the node holds now.
    const std::optional<quint64> atNode = diskSequenceOf(node);
    const std::optional<quint64> pinned = diskSequence ? diskSequence : atNode;
    if (diskSequence && atNode != diskSequence)
        throw DiskOperationError::vaultOperationFailed(
            vexaText(u"%1 now holds another disk than the one you confirmed: nothing was "
                     u"written. Choose the target again."_s,
                     u"%1 artık onayladığınız diskten başka bir diski gösteriyor: hiçbir şey "
                     u"yazılmadı. Hedefi yeniden seçin."_s)
                .arg(node));
    const QString command = flashShellCommand(image.url, id, node, tools_, current.compression,
                                              exactWrittenSize(current), pinned);
    if (dryRun)
        return QStringLiteral("[DRY-RUN OK] ") + command;

    const bool root = ::geteuid() == 0;
    if (const InstallRefusal refusal = installRefusal(tools_, root);
        refusal != InstallRefusal::none)
        throw DiskOperationError::vaultOperationFailed(installRefusalText(refusal, tools_));
    // The writer checks that exactly the image reached the disk and that the image did not
    // change while it read it; this checks the file the path names from here to the end.
    const auto unchanged = [&] {
        if (!(fileState(image.url) == before))
            throw DiskOperationError::vaultOperationFailed(imageChangedDuringWrite());
    };
    if (!root) {
        const QString output = flashAsUser(image.url, id, node, current.compression,
                                           exactWrittenSize(current), pinned);
        unchanged();
        return output;
    }

    QString escaped = command;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("\""), QLatin1String("\\\""));
    const QString script = QStringLiteral("do shell script \"") + escaped +
                           QStringLiteral("\" with administrator privileges");
    const VexaProcessResult result =
        VexaProcessRunner::run(tools_.osascript, {QStringLiteral("-e"), script});
    // The chain's last step is the eject: the disk tool's own line (not the writer's) with its
    // deferred code means everything before it was done.
    if (result.signal == 0 && result.exitCode == kDiskToolEjectDeferred &&
        !DiskToolErrorLines::of(result.stderr).lastLine().trimmed().startsWith(kWriterLead)) {
        unchanged();
        return writtenEjectDeferred(image.fileName, node, id,
                                    result.stdoutString().trimmed().section(QLatin1Char('\n'), -1),
                                    DiskToolReason::read(result.stderr));
    }
    if (result.exitCode != 0)
        throw DiskOperationError::vaultOperationFailed(stepFailure(result));
    unchanged();
    return result.stdoutString().trimmed();
}
