#include "Engine/ImageFlashEngine.h"

#include "Engine/DiskDiscoveryEngine.h"
#include "Models/DiskOperationError.h"
#include "System/VexaProcessRunner.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaChecksumError.h"
#include "Utilities/VexaUniqueFd.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr qint64 kHashChunk = 4 * 1024 * 1024;

int openForReading(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw VexaChecksumError(path, errno);
    return fd;
}

struct stat statOrThrow(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw VexaChecksumError(path, errno);
    return st;
}

QString lastPathComponent(const QString& path)
{
    return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

// A file the elevated command may run: owned by root, not writable by group or others, in
// folders that only root can change (a sticky folder such as /tmp counts as safe).
bool isRootControlled(const QString& path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    bool first = true;
    while (!current.isEmpty()) {
        struct stat st {};
        if (::stat(QFile::encodeName(current).constData(), &st) != 0 || st.st_uid != 0)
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

// The whole disks under a block device: itself, the disk of a partition, or the members of a
// device-mapper / md device.
QStringList wholeDisksOf(const QString& sysName, int depth = 0)
{
    if (depth > 8)
        return {};
    const QString classPath = QStringLiteral("/sys/class/block/") + sysName;
    if (QFileInfo::exists(classPath + QStringLiteral("/partition")))
        return {QFileInfo(QFileInfo(classPath).canonicalFilePath()).dir().dirName()};
    const QStringList slaves = QDir(classPath + QStringLiteral("/slaves"))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    if (slaves.isEmpty())
        return {sysName};
    QStringList disks;
    for (const QString& slave : slaves)
        disks += wholeDisksOf(slave, depth + 1);
    return disks;
}

// The whole disks that carry the running system ("/", /boot, /boot/efi).
QStringList systemDisks()
{
    QStringList disks;
    for (const char* path : {"/", "/boot", "/boot/efi"}) {
        struct stat st {};
        if (::stat(path, &st) != 0 || major(st.st_dev) == 0)
            continue;
        const QString link =
            QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
        const QString name = QFileInfo(QFileInfo(link).canonicalFilePath()).fileName();
        if (!name.isEmpty())
            disks += wholeDisksOf(name);
    }
    return disks;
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
            QStringLiteral("The disk %1 is no longer attached; scan the disks again.")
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
            QStringLiteral(
                "The disk list is out of date (%1): scan the disks again before flashing %2.")
                .arg(why, identifier));
    };
    if (facts.identifier != identifier)
        throw stale(QStringLiteral("the identifier now names another disk"));
    if (expectedSize > 0 && facts.size != expectedSize)
        throw stale(QStringLiteral("the disk size changed"));
    if (facts.internal ||
        (!facts.removable && !facts.ejectable && facts.bus != QLatin1String("USB") &&
         facts.bus != QLatin1String("Secure Digital")))
        throw stale(QStringLiteral("the disk is no longer removable media"));
    const QString node = facts.deviceNode;
    struct stat st {};
    if (!node.startsWith(QLatin1String("/dev/")) || node.contains(QLatin1String("/../")) ||
        ::stat(QFile::encodeName(node).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        throw stale(QStringLiteral("no block device for it"));
    const QString sysName = lastPathComponent(node);
    if (QFileInfo::exists(QStringLiteral("/sys/class/block/%1/partition").arg(sysName)) ||
        !QFileInfo::exists(QStringLiteral("/sys/block/%1").arg(sysName)))
        throw stale(QStringLiteral("its node is not a whole disk"));
    if (systemDisks().contains(sysName))
        throw DiskOperationError::vaultOperationFailed(
            QStringLiteral("Refusing to flash %1: it carries the running system.").arg(node));
    return node;
}

} // namespace

ImageFlashEngine::Tools ImageFlashEngine::Tools::bundled()
{
    const VexaBundle& bundle = VexaBundle::main();
    Tools tools;
    tools.diskutil = DiskDiscoveryEngine::defaultDiskutilPath();
    tools.osascript = bundle.helperPath(QStringLiteral("osascript"));
    return tools;
}

ImageFlashEngine::ImageFlashEngine() : tools_(Tools::bundled()) {}

ImageFlashEngine::ImageFlashEngine(Tools tools) : tools_(std::move(tools)) {}

FlashImageInfo ImageFlashEngine::inspectImage(const QString& url,
                                              const std::optional<QString>& expectedSHA256) const
{
    const struct stat st = statOrThrow(url);
    const detail::VexaUniqueFd file(openForReading(url));
    QByteArray header(512, '\0');
    qsizetype got = 0;
    while (got < header.size()) {
        const ssize_t n = ::read(file.get(), header.data() + got, size_t(header.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                got = 0; // a failing read counts as an empty header
            break;
        }
        got += n;
    }
    header.truncate(got);
    return FlashImageInfo(url, lastPathComponent(url), qint64(st.st_size),
                          DiskImageFormat::detect(url, header), std::nullopt, expectedSHA256);
}

QString ImageFlashEngine::computeSHA256(const QString& url, VexaProcessCancellation* cancellation,
                                        const std::function<void(double)>& onProgress) const
{
    const struct stat st = statOrThrow(url);
    const double total = st.st_size > 1 ? double(st.st_size) : 1.0;
    const detail::VexaUniqueFd file(openForReading(url));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    QByteArray chunk(kHashChunk, Qt::Uninitialized);
    qint64 processed = 0;
    for (;;) {
        if (cancellation && cancellation->isCancelled())
            throw VexaProcessError::cancelled();
        qint64 got = 0;
        while (got < kHashChunk) {
            const ssize_t n = ::read(file.get(), chunk.data() + got, size_t(kHashChunk - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw VexaChecksumError(url, errno);
            if (n == 0)
                break;
            got += n;
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(ctx.get(), chunk.constData(), size_t(got));
        processed += got;
        if (onProgress)
            onProgress(std::min(double(processed) / total, 1.0));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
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
        } else if (disk.sizeBytes >= 1 && disk.sizeBytes < image->sizeBytes) {
            const QString i = VexaByteFormatter::format(image->sizeBytes);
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
    return flashShellCommand(imageURL, n,
                             verifiedDeviceNode(tools.diskutil, n, targetDisk.sizeBytes), tools);
}

QString ImageFlashEngine::flashShellCommand(const QString& imageURL, const QString& identifier,
                                            const QString& deviceNode, const Tools& tools)
{
    const QString diskutil = shellQuote(tools.diskutil);
    return diskutil + QStringLiteral(" unmountDisk ") + identifier + QStringLiteral(" && ") +
           tools.dd + QStringLiteral(" if=") + shellQuote(imageURL) + QStringLiteral(" of=") +
           deviceNode + QStringLiteral(" bs=4M status=none conv=fsync && ") + tools.sync +
           QStringLiteral(" && ") + diskutil + QStringLiteral(" eject ") + identifier;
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
                                     bool dryRun) const
{
    const FlashSafetyAssessment assessment = validateFlashTarget(target, image);
    if (!assessment.isSafeToFlash)
        throw DiskOperationError::unsafeFlashTarget(assessment.blockingReasonsEN);
    const QString command = buildFlashShellCommand(image.url, target, tools_);
    if (dryRun)
        return QStringLiteral("[DRY-RUN OK] ") + command;

    // Only tools that nobody but root can replace may run with administrator rights.
    for (const QString& tool : {tools_.diskutil, tools_.osascript, tools_.dd, tools_.sync})
        if (!isRootControlled(tool))
            throw DiskOperationError::vaultOperationFailed(
                QStringLiteral(
                    "Refusing to flash: %1 is not a root-owned tool that only root can change.")
                    .arg(tool));

    QString escaped = command;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("\""), QLatin1String("\\\""));
    const QString script = QStringLiteral("do shell script \"") + escaped +
                           QStringLiteral("\" with administrator privileges");
    const VexaProcessResult result =
        VexaProcessRunner::run(tools_.osascript, {QStringLiteral("-e"), script});
    if (result.exitCode == 0)
        return result.stdoutString().trimmed();
    QString message = result.stderrString().trimmed();
    if (message.isEmpty())
        message = QStringLiteral("Flash failed with exit %1.").arg(result.exitCode);
    throw DiskOperationError::vaultOperationFailed(message);
}
