/*
 * Locates an application bundle from a path or an executable and answers its paths and Info.plist
 * values. Paths are built as text from the top folder, while the string getters go through
 * infoString to info(), which parses the file on first use and keeps the outcome in a block that
 * copies share. A bundle without a path, or a value that cannot be read, yields empty results.
 */
#include "VexaBundle.h"

#include "Utilities/VexaPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

namespace {

// Info.plist files are small; anything far larger is not one.
constexpr qint64 kMaxInfoPlistBytes = 8 * 1024 * 1024;
// Nothing a bundle reads nests this deep.
constexpr int kMaxPlistDepth = 64;

} // namespace

namespace detail {

std::optional<QVariant> readPropertyList(const QByteArray& bytes)
{
    // Size and nesting are checked on the raw bytes, before the parser builds a tree from them.
    // The size limit also keeps the cast to uint32_t below from losing anything.
    if (bytes.isEmpty() || bytes.size() > kMaxInfoPlistBytes ||
        !propertyListNestsWithin(bytes, kMaxPlistDepth))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &raw);
    if (!raw)
        return std::nullopt;
    const PlistPtr root(raw);
    return propertyListValue(root.get(), kMaxPlistDepth);
}

} // namespace detail

VexaBundle::VexaBundle(const QString& bundlePath)
{
    if (bundlePath.isEmpty())
        return;
    // Made absolute now, so a later change of working directory does not move the bundle; a
    // trailing slash goes too ("/opt/X.app/" becomes "/opt/X.app").
    bundlePath_ = QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath());
    // Created only along with a path, so info() can take a null pointer to mean there is no
    // bundle.
    info_ = std::make_shared<Info>();
}

const VexaBundle::Info& VexaBundle::info() const
{
    // A value with no bundle has nothing to read.
    static Info none;
    if (!info_)
        return none;
    // Threads that arrive during the first read wait for it. An early return inside still counts
    // as done, so a missing or malformed file is not tried again and `read` stays false for all
    // copies.
    std::call_once(info_->once, [this] {
        QFile file(infoPlistPath());
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxInfoPlistBytes)
            return;
        const auto root = detail::readPropertyList(file.readAll());
        // The root must be a dictionary; a list or single value that parses well still leaves the
        // bundle without values.
        if (!root || root->typeId() != QMetaType::QVariantMap)
            return;
        info_->values = root->toMap();
        info_->read = true;
    });
    return *info_;
}

const VexaBundle& VexaBundle::main()
{
    // Worked out once and kept until the process ends. A program outside a bundle gets the
    // pathless value.
    static const VexaBundle bundle =
        containingExecutable(runningExecutable()).value_or(VexaBundle());
    return bundle;
}

QString VexaBundle::runningExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

std::optional<VexaBundle> VexaBundle::containingExecutable(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return std::nullopt;
    // Pure path work: the executable may be named before it exists (or after it is gone).
    const QString programDir = QFileInfo(QDir::cleanPath(executablePath)).absolutePath();
    // For /opt/X.app/Contents/MacOS/x, programDir ends in MacOS, contents is /opt/X.app/Contents
    // and top is /opt/X.app. The folder names are compared with case, and top need not end in
    // ".app".
    const QString programDirName = QFileInfo(programDir).fileName();
    if (programDirName != QLatin1String("MacOS") && programDirName != QLatin1String("Helpers"))
        return std::nullopt;
    const QString contents = QFileInfo(programDir).path();
    if (QFileInfo(contents).fileName() != QLatin1String("Contents"))
        return std::nullopt;
    const QString top = QFileInfo(contents).path();
    // A path such as /Contents/MacOS/x would make the file system root the bundle, so it is
    // refused.
    if (top.isEmpty() || top == contents || top == QLatin1String("/"))
        return std::nullopt;
    return VexaBundle(top);
}

QString VexaBundle::contentsPath() const
{
    // Without this check an empty bundle path would give "/Contents", a real absolute path; the
    // other path getters guard against the same.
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
    const QVariantMap& values = info().values;
    const auto it = values.constFind(key);
    // There is no conversion: a CFBundleVersion stored as the integer 57 gives none, not "57".
    if (it == values.constEnd() || it->typeId() != QMetaType::QString)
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
    // An empty display name falls back to the name just as a missing one does.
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
    // An empty name would otherwise match the resource folder itself.
    if (!isBundle() || name.isEmpty())
        return {};
    QString path = resourcesPath();
    if (!subdirectory.isEmpty())
        path += QLatin1Char('/') + subdirectory;
    path += QLatin1Char('/') + name;
    if (!extension.isEmpty())
        path += QLatin1Char('.') + extension;
    // "icon", "png" and "img" look for Contents/Resources/img/icon.png.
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
