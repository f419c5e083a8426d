#include "Engine/NVMeSmartEngine.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kLogPageSize = 512;
constexpr int kMinimumLogBytes = 176;
constexpr double kBytesPerDataUnit = 512000.0;
// Shown when the controller does not report a model.
const char* const kFallbackModelName = "NVMe SSD";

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
    if (bytes.size() < kMinimumLogBytes)
        return std::nullopt;
    const auto byteAt = [&](int offset) { return static_cast<quint8>(bytes.at(offset)); };
    const int kelvin = le16(bytes, 1);
    return NVMeSmartReport(
        id, true, modelName, byteAt(0), byteAt(5), byteAt(3), byteAt(4),
        kelvin > 200 ? kelvin - 273 : 0, static_cast<double>(le64(bytes, 32)) * kBytesPerDataUnit,
        static_cast<double>(le64(bytes, 48)) * kBytesPerDataUnit, le64(bytes, 112),
        le64(bytes, 128), le64(bytes, 144), le64(bytes, 160), QDateTime::currentDateTimeUtc());
}

std::vector<NVMeSmartReport> NVMeSmartEngine::readAllNVMeReports() const
{
    return detail::readNVMeReports(QStringLiteral("/sys"), QStringLiteral("/dev"),
                                   &detail::readNVMeSmartLogPage);
}

std::optional<QByteArray> detail::readNVMeSmartLogPage(const QString& deviceNode)
{
    const int fd = ::open(QFile::encodeName(deviceNode).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray page(kLogPageSize, '\0');
    nvme_admin_cmd command;
    std::memset(&command, 0, sizeof command);
    command.opcode = 0x02;     // Get Log Page
    command.nsid = 0xFFFFFFFF; // the controller as a whole
    command.addr = reinterpret_cast<quint64>(page.data());
    command.data_len = kLogPageSize;
    // Number of dwords minus one in bits 16-27, log identifier 02h in bits 0-7.
    command.cdw10 = ((kLogPageSize / 4 - 1) << 16) | 0x02;
    const int status = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
    ::close(fd);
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
        if (ok)
            controllers.emplace_back(number, name);
    }
    std::sort(controllers.begin(), controllers.end());

    std::vector<NVMeSmartReport> reports;
    int index = 0;
    for (const auto& [number, name] : controllers) {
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
