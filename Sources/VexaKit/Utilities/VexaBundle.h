#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

// An application bundle on disk:
//
//   <Name>.app/Contents/Info.plist     identifier, name, versions (a property list)
//   <Name>.app/Contents/MacOS/         the app and its command-line tool
//   <Name>.app/Contents/Helpers/       helper programs
//   <Name>.app/Contents/Resources/     resources
//
// `main()` is the bundle of the running executable, found from /proc/self/exe, so a bundle
// keeps working wherever it is copied. Any other bundle (another app of the suite, a test
// fixture) is opened from its path. Info.plist is read once, when an Info value is first asked
// for (finding a helper or a resource does not read it; copies of a value share what was read);
// a bundle whose Info.plist is missing or unreadable still answers its paths, with no Info values.
class VexaBundle {
public:
    // A bundle that is not there: every path and value is empty.
    VexaBundle() = default;
    // The bundle whose top folder (the ".app" folder) is `bundlePath`.
    explicit VexaBundle(const QString& bundlePath);

    // The bundle of the running executable. When the executable does not sit in
    // Contents/MacOS or Contents/Helpers of a bundle, the result has no path (isBundle() false).
    static const VexaBundle& main();
    // The running program's file, as /proc/self/exe names it; empty when that cannot be read
    // (/proc is not mounted, as in some containers and chroots).
    static QString runningExecutable();
    // The bundle that holds the executable at `executablePath` (Contents/MacOS/<exe> or
    // Contents/Helpers/<exe>); none when it is not inside a bundle.
    static std::optional<VexaBundle> containingExecutable(const QString& executablePath);

    // True when the bundle has a path (it may still lack a readable Info.plist).
    bool isBundle() const { return !bundlePath_.isEmpty(); }
    // True when Info.plist was read.
    bool hasInfo() const { return info().read; }

    QString bundlePath() const { return bundlePath_; }
    QString contentsPath() const;
    QString infoPlistPath() const;
    QString executablesPath() const; // Contents/MacOS
    QString helpersPath() const;     // Contents/Helpers
    QString resourcesPath() const;   // Contents/Resources

    // Info.plist values. Strings, Booleans, integers, reals, dates, data, arrays and
    // dictionaries map to the matching QVariant types.
    const QVariantMap& infoDictionary() const { return info().values; }
    QVariant infoValue(const QString& key) const { return info().values.value(key); }
    // The value when it is a string; none when it is absent or of another type.
    std::optional<QString> infoString(const QString& key) const;

    QString bundleIdentifier() const;   // CFBundleIdentifier
    QString name() const;               // CFBundleName
    QString displayName() const;        // CFBundleDisplayName, else CFBundleName
    QString shortVersionString() const; // CFBundleShortVersionString
    QString bundleVersion() const;      // CFBundleVersion

    // The path of resource `name` (with `extension` appended after a dot when not empty) in
    // Contents/Resources or its `subdirectory`; empty when no such file or folder exists.
    QString pathForResource(const QString& name, const QString& extension = {},
                            const QString& subdirectory = {}) const;
    // Contents/Helpers/<name>, whether or not the helper is there.
    QString helperPath(const QString& name) const;
    // Contents/MacOS/<name>, whether or not the program is there.
    QString executablePath(const QString& name) const;

private:
    struct Info {
        std::once_flag once;
        QVariantMap values;
        bool read = false;
    };
    // Info.plist, read on the first call (from any thread).
    const Info& info() const;

    QString bundlePath_;
    std::shared_ptr<Info> info_;
};

namespace detail {
// Reads a property list (XML or binary) into a QVariant; none when it cannot be parsed, is
// larger than 8 MiB or nests deeper than 64 levels.
std::optional<QVariant> readPropertyList(const QByteArray& bytes);
} // namespace detail
