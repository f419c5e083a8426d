/*
 * Walks the NVMe controllers listed in sysfs, fetches a 512-byte health page from each and decodes
 * it into a report. The walk is given its page reader as a function: a root process gets one that
 * issues the ioctl itself, any other process one that runs the health helper through pkexec and
 * decodes its hex output. Both produce the same raw bytes, so a single parser serves both. A
 * controller without a page is skipped, and the first reason met is kept in lastGap_ once the walk
 * ends, so lastGap() is meaningful only after readAllNVMeReports().
 */
#include "Engine/NVMeSmartEngine.h"

#include "Engine/ImageFlashEngine.h"

#include "Localization/VexaText.h"
#include "System/VexaProcessRunner.h"
#include "Utilities/VexaBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLogPageSize = 512;
constexpr int kMinimumLogBytes = 176;
// Turns a data unit counter into bytes: a counter of 2 becomes 1,024,000 bytes.
constexpr double kBytesPerDataUnit = 512000.0;
// Shown when the controller does not report a model.
const char* const kFallbackModelName = "NVMe SSD";

// Starts at the highest byte and shifts down to the lowest, so the result doesn't depend on the
// host's byte order: 01 02 followed by six zero bytes gives 0x0201, or 513. The cast to quint8
// prevents sign extension of bytes from 0x80 up. The caller must ensure that offset + 7 lies
// inside the array.
quint64 le64(const QByteArray& bytes, int offset)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes.at(offset + i));
    return value;
}

quint16 le16(const QByteArray& bytes, int offset)
{
    return static_cast<quint16>(static_cast<quint8>(bytes.at(offset)) |
                                (static_cast<quint8>(bytes.at(offset + 1)) << 8));
}

// Trimming removes the padding and line break around the sysfs text; a file that cannot be opened
// and one that holds only blanks both end in the fallback name.
QString readModelName(const QString& controllerDir)
{
    QFile file(controllerDir + QStringLiteral("/model"));
    if (file.open(QIODevice::ReadOnly)) {
        const QString model = QString::fromUtf8(file.readAll()).trimmed();
        if (!model.isEmpty())
            return model;
    }
    return QString::fromLatin1(kFallbackModelName);
}

} // namespace

std::optional<NVMeSmartReport> NVMeSmartEngine::parseNVMeSmartLog(const QByteArray& bytes,
                                                                  const QString& id,
                                                                  const QString& modelName)
{
    // The furthest read below is le64 at 160, which ends at byte 167, so this check keeps every
    // offset in range.
    if (bytes.size() < kMinimumLogBytes)
        return std::nullopt;
    const auto byteAt = [&](int offset) { return static_cast<quint8>(bytes.at(offset)); };
    const int kelvin = le16(bytes, 1);
    // The arguments are positional and don't follow the page's order: byte 5 is passed before
    // bytes 3 and 4. The temperature is converted from kelvin, so 310 gives 37, while a reading of
    // 200 or less gives 0 instead of a large negative value.
    return NVMeSmartReport(
        id, true, modelName, byteAt(0), byteAt(5), byteAt(3), byteAt(4),
        kelvin > 200 ? kelvin - 273 : 0, static_cast<double>(le64(bytes, 32)) * kBytesPerDataUnit,
        static_cast<double>(le64(bytes, 48)) * kBytesPerDataUnit, le64(bytes, 112),
        le64(bytes, 128), le64(bytes, 144), le64(bytes, 160), QDateTime::currentDateTimeUtc());
}

std::vector<NVMeSmartReport> NVMeSmartEngine::readAllNVMeReports() const
{
    NVMeHealthGap gap = NVMeHealthGap::none;
    // Keeps the first reason only: notAuthorized on one controller followed by readFailed on the
    // next stays notAuthorized.
    const auto note = [&gap](NVMeHealthGap g) {
        if (gap == NVMeHealthGap::none)
            gap = g;
    };
    detail::NVMeLogPageReader reader;
    if (::geteuid() == 0) {
        reader = [&](const QString& node) {
            auto page = detail::readNVMeSmartLogPage(node);
            if (!page)
                note(NVMeHealthGap::readFailed);
            return page;
        };
    } else {
        const QString helper = VexaBundle::main().helperPath(u"vexadisk-nvme-health"_s);
        // Checked once, before the walk, and copied into the reader. The gap is noted only when a
        // controller asks for its page, so a machine with no NVMe controller reports none even
        // without the helper.
        const bool installed = !helper.isEmpty() && detail::isRootControlled(helper) &&
                               detail::isRootControlled(u"/usr/bin/pkexec"_s);
        reader = [&, installed, helper](const QString& node) -> std::optional<QByteArray> {
            if (!installed) {
                note(NVMeHealthGap::readerNotInstalled);
                return std::nullopt;
            }
            NVMeHealthGap why = NVMeHealthGap::none;
            // setsid --wait passes on the exit status of pkexec, which the 126 and 127 check
            // relies on. The new session has no controlling terminal, and pkexec is told not to
            // start its own text prompt.
            auto page = detail::readNVMeSmartLogPageWith(
                {u"/usr/bin/setsid"_s, u"--wait"_s, u"/usr/bin/pkexec"_s,
                 u"--disable-internal-agent"_s, helper, node},
                why);
            if (!page)
                note(why);
            return page;
        };
    }
    auto reports = detail::readNVMeReports(u"/sys"_s, u"/dev"_s, reader);
    // Stored after the walk, so lastGap() never sees a half-finished result; a run without gaps
    // clears the reason of an earlier one.
    lastGap_ = gap;
    return reports;
}

NVMeHealthGap NVMeSmartEngine::lastGap() const
{
    return lastGap_;
}

QString NVMeSmartEngine::gapText(NVMeHealthGap gap, VexaLanguage language)
{
    switch (gap) {
    case NVMeHealthGap::none:
        break;
    case NVMeHealthGap::readerNotInstalled:
        return vexaText(u"NVMe health needs administrator rights: install the VexaDisk package "
                        u"(a per-user copy cannot read it)."_s,
                        u"NVMe sağlığı yönetici izni gerektirir: VexaDisk paketini kurun "
                        u"(kullanıcıya özel bir kopya okuyamaz)."_s,
                        {}, language);
    case NVMeHealthGap::notAuthorized:
        return vexaText(u"Reading NVMe health was not authorized."_s,
                        u"NVMe sağlığını okuma izni verilmedi."_s, {}, language);
    case NVMeHealthGap::readFailed:
        return vexaText(u"The NVMe drive did not return its health log."_s,
                        u"NVMe sürücü sağlık kaydını vermedi."_s, {}, language);
    }
    return {};
}

std::optional<QByteArray> detail::readNVMeSmartLogPageWith(const QStringList& command,
                                                           NVMeHealthGap& gap)
{
    // Set up front so that each early return below already carries a reason; only the 126/127
    // branch and success change it.
    gap = NVMeHealthGap::readFailed;
    if (command.isEmpty())
        return std::nullopt;
    VexaProcessResult result;
    try {
        result = VexaProcessRunner::run(command.first(), command.mid(1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.exitCode == 126 || result.exitCode == 127) {
        gap = NVMeHealthGap::notAuthorized;
        return std::nullopt;
    }
    const QByteArray hex = result.stdout.trimmed();
    static const QRegularExpression pageHex(u"^[0-9a-f]{1024}$"_s);
    // Demands exactly 1024 lower-case digits, which decode to 512 bytes. fromHex skips invalid
    // characters, so without this check damaged output could yield a shorter, shifted page.
    if (result.exitCode != 0 || !pageHex.match(QString::fromLatin1(hex)).hasMatch())
        return std::nullopt;
    gap = NVMeHealthGap::none;
    return QByteArray::fromHex(hex);
}

std::optional<QByteArray> detail::readNVMeSmartLogPage(const QString& deviceNode)
{
    const int fd = ::open(QFile::encodeName(deviceNode).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray page(kLogPageSize, '\0');
    nvme_admin_cmd command;
    // Clears the fields that are not set below, which would otherwise reach the driver with stack
    // contents.
    std::memset(&command, 0, sizeof command);
    command.opcode = 0x02;     // Get Log Page
    command.nsid = 0xFFFFFFFF; // the controller as a whole
    // The kernel writes straight into this buffer during the ioctl, so page must not be resized or
    // reassigned before the call returns.
    command.addr = reinterpret_cast<quint64>(page.data());
    command.data_len = kLogPageSize;
    // Number of dwords minus one in bits 16-27, log identifier 02h in bits 0-7.
    command.cdw10 = ((kLogPageSize / 4 - 1) << 16) | 0x02;
    const int status = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
    ::close(fd);
    // A negative result is a system error and a positive one an NVMe status from the controller;
    // neither leaves a page to use.
    if (status != 0)
        return std::nullopt;
    return page;
}

std::vector<NVMeSmartReport> detail::readNVMeReports(const QString& sysfsRoot,
                                                     const QString& devRoot,
                                                     const NVMeLogPageReader& reader)
{
    static const QRegularExpression controllerName(QStringLiteral("^nvme(\\d+)$"));
    const QDir classDir(sysfsRoot + QStringLiteral("/class/nvme"));
    std::vector<std::pair<qulonglong, QString>> controllers;
    for (const QString& name :
         classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const auto match = controllerName.match(name);
        bool ok = false;
        const qulonglong number = match.hasMatch() ? match.captured(1).toULongLong(&ok) : 0;
        // ok stays false for names that don't match, and for a number too large for 64 bits.
        if (ok)
            controllers.emplace_back(number, name);
    }
    // Pairs sort by number first, which puts nvme10 after nvme2; sorting by name would reverse
    // them.
    std::sort(controllers.begin(), controllers.end());

    std::vector<NVMeSmartReport> reports;
    int index = 0;
    for (const auto& [number, name] : controllers) {
        // The id comes from the position in the walk, while the device node uses the kernel's
        // name: with nvme0 and nvme2 present, the second gets id nvme1 but is read from nvme2. The
        // increment precedes the skip below, so an unreadable controller doesn't shift later ids.
        const QString id = QStringLiteral("nvme") + QString::number(index++);
        const QString model = readModelName(classDir.filePath(name));
        const std::optional<QByteArray> page = reader(devRoot + QLatin1Char('/') + name);
        if (!page)
            continue;
        if (auto report = NVMeSmartEngine::parseNVMeSmartLog(*page, id, model))
            reports.push_back(std::move(*report));
    }
    return reports;
}
