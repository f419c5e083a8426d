#include "VexaBundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>

#include <cstdlib>
#include <memory>
#include <plist/plist.h>

namespace {

// Info.plist files are small; anything far larger is not one.
constexpr qint64 kMaxInfoPlistBytes = 8 * 1024 * 1024;
// Property-list dates count seconds from 2001-01-01T00:00:00Z.
constexpr qint64 kPlistEpochOffset = 978307200;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

QString takeCString(char* text)
{
    QString result = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return result;
}

QVariant toVariant(plist_t node, int depth)
{
    if (!node || depth > 64)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Negative integers come back as their two's-complement bits.
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        return QVariant(takeCString(text));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 ms = (kPlistEpochOffset + sec) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray data(bytes, static_cast<qsizetype>(length));
        std::free(bytes);
        return QVariant(data);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1));
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            const QString name = takeCString(key);
            map.insert(name, toVariant(value, depth + 1));
        }
        std::free(it);
        return QVariant(map);
    }
    default:
        return {};
    }
}

} // namespace

namespace detail {

std::optional<QVariant> readPropertyList(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxInfoPlistBytes)
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &raw);
    if (!raw)
        return std::nullopt;
    PlistPtr root(raw);
    return toVariant(root.get(), 0);
}

} // namespace detail

VexaBundle::VexaBundle(const QString& bundlePath)
{
    if (bundlePath.isEmpty())
        return;
    bundlePath_ = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    readInfo();
}

void VexaBundle::readInfo()
{
    QFile file(infoPlistPath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxInfoPlistBytes)
        return;
    const auto root = detail::readPropertyList(file.readAll());
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return;
    info_ = root->toMap();
    infoRead_ = true;
}

const VexaBundle& VexaBundle::main()
{
    static const VexaBundle bundle = [] {
        const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        return containingExecutable(exe).value_or(VexaBundle());
    }();
    return bundle;
}

std::optional<VexaBundle> VexaBundle::containingExecutable(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return std::nullopt;
    // Pure path work: the executable may be named before it exists (or after it is gone).
    const QString programDir = QFileInfo(QDir::cleanPath(executablePath)).absolutePath();
    const QString programDirName = QFileInfo(programDir).fileName();
    if (programDirName != QLatin1String("MacOS") && programDirName != QLatin1String("Helpers"))
        return std::nullopt;
    const QString contents = QFileInfo(programDir).path();
    if (QFileInfo(contents).fileName() != QLatin1String("Contents"))
        return std::nullopt;
    const QString top = QFileInfo(contents).path();
    if (top.isEmpty() || top == contents || top == QLatin1String("/"))
        return std::nullopt;
    return VexaBundle(top);
}

QString VexaBundle::contentsPath() const
{
    return isBundle() ? bundlePath_ + QStringLiteral("/Contents") : QString();
}

QString VexaBundle::infoPlistPath() const
{
    return isBundle() ? contentsPath() + QStringLiteral("/Info.plist") : QString();
}

QString VexaBundle::executablesPath() const
{
    return isBundle() ? contentsPath() + QStringLiteral("/MacOS") : QString();
}

QString VexaBundle::helpersPath() const
{
    return isBundle() ? contentsPath() + QStringLiteral("/Helpers") : QString();
}

QString VexaBundle::resourcesPath() const
{
    return isBundle() ? contentsPath() + QStringLiteral("/Resources") : QString();
}

std::optional<QString> VexaBundle::infoString(const QString& key) const
{
    const auto it = info_.constFind(key);
    if (it == info_.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

QString VexaBundle::bundleIdentifier() const
{
    return infoString(QStringLiteral("CFBundleIdentifier")).value_or(QString());
}

QString VexaBundle::name() const
{
    return infoString(QStringLiteral("CFBundleName")).value_or(QString());
}

QString VexaBundle::displayName() const
{
    const QString display = infoString(QStringLiteral("CFBundleDisplayName")).value_or(QString());
    return display.isEmpty() ? name() : display;
}

QString VexaBundle::shortVersionString() const
{
    return infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QString());
}

QString VexaBundle::bundleVersion() const
{
    return infoString(QStringLiteral("CFBundleVersion")).value_or(QString());
}

QString VexaBundle::pathForResource(const QString& name, const QString& extension,
                                    const QString& subdirectory) const
{
    if (!isBundle() || name.isEmpty())
        return {};
    QString path = resourcesPath();
    if (!subdirectory.isEmpty())
        path += QLatin1Char('/') + subdirectory;
    path += QLatin1Char('/') + name;
    if (!extension.isEmpty())
        path += QLatin1Char('.') + extension;
    return QFileInfo::exists(path) ? QDir::cleanPath(path) : QString();
}

QString VexaBundle::helperPath(const QString& name) const
{
    return isBundle() ? helpersPath() + QLatin1Char('/') + name : QString();
}

QString VexaBundle::executablePath(const QString& name) const
{
    return isBundle() ? executablesPath() + QLatin1Char('/') + name : QString();
}
