#include "VexaSymbolRegistry.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <array>

Q_LOGGING_CATEGORY(vexaSymbolsLog, "com.corvanton.design.symbols")

namespace {

// Where a symbol comes from: "theme:<context>/<icon>" is an icon of the icon theme (its small,
// single-colour sizes); "own:<file>" is one of our drawings under :/vexakit/symbols.
struct SymbolRow {
    const char* name;
    const char* source;
};

constexpr SymbolRow rows[] = {
    {"checkmark", "theme:actions/checkmark"},
    {"checkmark.circle.fill", "own:checkmark.circle.fill.svg"},
    {"exclamationmark.triangle.fill", "own:exclamationmark.triangle.fill.svg"},
    {"externaldrive.fill", "theme:devices/drive-removable-media"},
    {"globe", "theme:actions/globe"},
};

const QString iconTheme = QStringLiteral("breeze");

// The icon theme's folders, most specific first.
QStringList themeFolders()
{
    QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                    QStringLiteral("icons/") + iconTheme,
                                                    QStandardPaths::LocateDirectory);
    const QString system = QStringLiteral("/usr/share/icons/") + iconTheme;
    if (!folders.contains(system) && QDir(system).exists())
        folders.append(system);
    return folders;
}

std::optional<QString> resolve(const QString& source)
{
    if (source.startsWith(QLatin1String("own:"))) {
        const QString path = QStringLiteral(":/vexakit/symbols/") + source.mid(4);
        if (QFile::exists(path))
            return path;
        return std::nullopt;
    }
    if (source.startsWith(QLatin1String("theme:"))) {
        const QString relative = source.mid(6);
        const int slash = relative.indexOf(QLatin1Char('/'));
        const QString context = relative.left(slash), icon = relative.mid(slash + 1);
        static const std::array sizes{"22", "16", "24", "32"};
        for (const QString& folder : themeFolders()) {
            for (const char* size : sizes) {
                const QString path = folder + QLatin1Char('/') + context + QLatin1Char('/') +
                                     QLatin1String(size) + QLatin1Char('/') + icon +
                                     QLatin1String(".svg");
                if (QFile::exists(path))
                    return path;
            }
        }
    }
    return std::nullopt;
}

const char* sourceOf(const QString& name)
{
    for (const SymbolRow& row : rows)
        if (name == QLatin1String(row.name))
            return row.source;
    return nullptr;
}

QMutex lock;
QHash<QString, std::optional<QString>> resolved; // under lock
QSet<QString> reported;                          // under lock

void reportOnce(const QString& name, const char* why)
{
    QMutexLocker locker(&lock);
    if (reported.contains(name))
        return;
    reported.insert(name);
    qCWarning(vexaSymbolsLog, "symbol \"%s\" %s; it draws nothing", qUtf8Printable(name), why);
}

} // namespace

namespace VexaSymbols {

QStringList names()
{
    QStringList all;
    for (const SymbolRow& row : rows)
        all.append(QLatin1String(row.name));
    all.sort();
    return all;
}

bool isKnown(const QString& name)
{
    return sourceOf(name) != nullptr;
}

std::optional<QString> filePath(const QString& name)
{
    const char* source = sourceOf(name);
    if (!source)
        return std::nullopt;
    QMutexLocker locker(&lock);
    auto found = resolved.constFind(name);
    if (found != resolved.constEnd())
        return *found;
    const std::optional<QString> path = resolve(QLatin1String(source));
    resolved.insert(name, path);
    return path;
}

QImage image(const QString& name, const QSize& pixelSize, const QColor& tint)
{
    QImage out(pixelSize.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const std::optional<QString> path = filePath(name);
    if (!path) {
        reportOnce(name, isKnown(name) ? "has no installed drawing" : "is unknown");
        return out;
    }
    QSvgRenderer renderer(*path);
    if (!renderer.isValid()) {
        reportOnce(name, "has an unreadable drawing");
        return out;
    }
    QSizeF drawn = renderer.defaultSize();
    if (drawn.isEmpty())
        drawn = renderer.viewBoxF().size();
    drawn.scale(QSizeF(out.size()), Qt::KeepAspectRatio);
    const QRectF target(
        QPointF((out.width() - drawn.width()) / 2.0, (out.height() - drawn.height()) / 2.0), drawn);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&p, target);
    // The shape's coverage stays; its colours become the tint.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), tint);
    p.end();
    return out;
}

} // namespace VexaSymbols
