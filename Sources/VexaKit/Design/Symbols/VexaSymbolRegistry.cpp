/*
 * Maps symbol names to SVG files through a fixed table and draws them as images in a single tint.
 * A request looks up its row, resolves the row's source and badge to files, paints both into one
 * transparent image and finally replaces their colours with the tint. File lookups, failed ones
 * included, are remembered for the life of the process, and one mutex guards that cache together
 * with the set of names already reported. Any failure yields a fully transparent image of the
 * requested size and one warning per name.
 */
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
#include <algorithm>
#include <array>

Q_LOGGING_CATEGORY(vexaSymbolsLog, "com.corvanton.design.symbols")

namespace {

// Where a symbol comes from: "theme:<context>/<icon>" is an icon of the icon theme (its small,
// single-colour sizes); "own:<file>" is one of our drawings under :/vexakit/symbols. A badge,
// when there is one, is drawn over the bottom-right corner of the symbol, in a cleared circle.
struct SymbolRow {
    // The lookup key, compared exactly and with case. The search stops at the first match, so a
    // second row with the same name would never be reached.
    const char* name;
    // Must start with "own:" or "theme:"; resolve() finds no file for anything else.
    const char* source;
    // Same form as source, or null for no badge. A badge named here has to resolve, or image()
    // leaves the whole symbol blank.
    const char* badge;
};

// Shared by the rows that show the same drive icon; those rows differ by their badge or just by
// their name.
constexpr const char* drive = "theme:devices/drive-harddisk";
constexpr const char* unlocked = "theme:actions/object-unlocked";

// clang-format off
constexpr SymbolRow rows[] = {
    {"1.circle.fill", "own:1.circle.fill.svg", nullptr},
    {"2.circle.fill", "own:2.circle.fill.svg", nullptr},
    {"app.fill", "own:app.fill.svg", nullptr},
    {"archivebox.fill", "own:archivebox.fill.svg", nullptr},
    {"arrow.clockwise", "theme:actions/view-refresh", nullptr},
    {"arrow.down.right.and.arrow.up.left", "theme:actions/view-restore", nullptr},
    {"arrow.triangle.2.circlepath", "theme:actions/view-refresh", nullptr},
    {"bolt.circle.fill", "own:bolt.circle.fill.svg", nullptr},
    {"bolt.fill", "own:bolt.fill.svg", nullptr},
    {"bubble.left.and.bubble.right.fill", "theme:actions/dialog-messages", nullptr},
    {"bubble.left.and.exclamationmark.bubble.right", "theme:actions/dialog-messages", "own:exclamationmark.circle.fill.svg"},
    {"cable.connector", "theme:devices/drive-removable-media-usb", nullptr},
    {"chart.bar.xaxis", "theme:actions/office-chart-bar", nullptr},
    {"checkmark", "theme:actions/checkmark", nullptr},
    {"checkmark.circle.fill", "own:checkmark.circle.fill.svg", nullptr},
    {"checkmark.seal.fill", "own:checkmark.seal.fill.svg", nullptr},
    {"checkmark.shield.fill", "own:checkmark.shield.fill.svg", nullptr},
    {"chevron.down", "theme:actions/go-down", nullptr},
    {"chevron.right", "theme:actions/go-next", nullptr},
    {"circle", "own:circle.svg", nullptr},
    {"clock.arrow.circlepath", "theme:actions/view-history", nullptr},
    {"cpu.fill", "own:cpu.fill.svg", nullptr},
    {"desktopcomputer", "theme:devices/computer", nullptr},
    {"doc.on.clipboard", "theme:actions/edit-paste", nullptr},
    {"doc.on.doc", "theme:actions/edit-copy", nullptr},
    {"doc.text.magnifyingglass", "theme:actions/document-preview", nullptr},
    {"doc.zipper", "theme:actions/archive-extract", nullptr},
    {"eject.fill", "theme:actions/media-eject", nullptr},
    {"exclamationmark.octagon.fill", "own:exclamationmark.octagon.fill.svg", nullptr},
    {"exclamationmark.triangle.fill", "own:exclamationmark.triangle.fill.svg", nullptr},
    {"externaldrive", drive, nullptr},
    {"externaldrive.badge.checkmark", drive, "own:checkmark.circle.fill.svg"},
    {"externaldrive.badge.plus", drive, "own:plus.circle.fill.svg"},
    {"externaldrive.badge.questionmark", drive, "own:questionmark.circle.fill.svg"},
    {"externaldrive.badge.timemachine", drive, "theme:actions/view-history"},
    {"externaldrive.connected.to.line.below.fill", drive, nullptr},
    {"externaldrive.fill", drive, nullptr},
    {"externaldrive.fill.badge.checkmark", drive, "own:checkmark.circle.fill.svg"},
    {"externaldrive.fill.badge.exclamationmark", drive, "own:exclamationmark.circle.fill.svg"},
    {"externaldrive.fill.badge.plus", drive, "own:plus.circle.fill.svg"},
    {"flame.fill", "own:flame.fill.svg", nullptr},
    {"folder", "theme:places/folder", nullptr},
    {"folder.fill", "theme:places/folder", nullptr},
    {"gauge.with.dots.needle.33percent", "theme:actions/speedometer", nullptr},
    {"gauge.with.dots.needle.67percent", "theme:actions/speedometer", nullptr},
    {"gearshape.fill", "own:gearshape.fill.svg", nullptr},
    {"globe", "theme:actions/globe", nullptr},
    {"info.circle", "theme:actions/help-about", nullptr},
    {"internaldrive.fill", drive, nullptr},
    {"key.fill", "own:key.fill.svg", nullptr},
    {"ladybug.fill", "own:ladybug.fill.svg", nullptr},
    {"lightbulb.fill", "own:lightbulb.fill.svg", nullptr},
    {"lock.open.trianglebadge.exclamationmark", unlocked, "own:exclamationmark.triangle.fill.svg"},
    {"lock.open.trianglebadge.exclamationmark.fill", unlocked, "own:exclamationmark.triangle.fill.svg"},
    {"lock.shield.fill", "own:lock.shield.fill.svg", nullptr},
    {"magnifyingglass", "theme:actions/system-search", nullptr},
    {"memorychip", "own:memorychip.svg", nullptr},
    {"memorychip.fill", "own:memorychip.fill.svg", nullptr},
    {"network", "theme:devices/network-wired", nullptr},
    {"opticaldiscdrive.fill", "theme:devices/drive-optical", nullptr},
    {"photo.on.rectangle.angled", "theme:actions/insert-image", nullptr},
    {"play.fill", "theme:actions/media-playback-start", nullptr},
    {"plus.circle", "own:plus.circle.svg", nullptr},
    {"plus.circle.fill", "own:plus.circle.fill.svg", nullptr},
    {"qrcode", "theme:actions/view-barcode-qr", nullptr},
    {"rectangle.inset.topright.filled", "own:rectangle.inset.topright.filled.svg", nullptr},
    {"safari", "theme:actions/compass", nullptr},
    {"scope", "theme:actions/crosshairs", nullptr},
    {"sdcard.fill", "theme:devices/media-flash-sd-mmc", nullptr},
    {"shield.slash.fill", "own:shield.slash.fill.svg", nullptr},
    {"sparkles", "own:sparkles.svg", nullptr},
    {"square.grid.2x2.fill", "own:square.grid.2x2.fill.svg", nullptr},
    {"sun.max.fill", "theme:actions/brightness-high", nullptr},
    {"tag.fill", "theme:actions/tag", nullptr},
    {"thermometer.medium", "theme:status/temperature-normal", nullptr},
    {"trash", "theme:places/user-trash", nullptr},
    {"wrench.and.screwdriver.fill", "theme:actions/tools", nullptr},
    {"xmark", "own:xmark.svg", nullptr},
    {"xmark.circle.fill", "own:xmark.circle.fill.svg", nullptr},
    {"xmark.octagon.fill", "own:xmark.octagon.fill.svg", nullptr},
};
// clang-format on

const QString iconTheme = QStringLiteral("breeze");

// The icon theme's folders, most specific first.
QStringList themeFolders()
{
    // locateAll returns the existing folders in the order of the standard data locations, the
    // user's own first, so a theme copy installed by the user wins over the system's.
    QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                    QStringLiteral("icons/") + iconTheme,
                                                    QStandardPaths::LocateDirectory);
    const QString system = QStringLiteral("/usr/share/icons/") + iconTheme;
    // The fixed system path covers an environment whose data locations leave it out. It goes last,
    // as a fallback, and the contains() check keeps the same folder from being searched twice.
    if (!folders.contains(system) && QDir(system).exists())
        folders.append(system);
    return folders;
}

// Turns a table source into the path of an existing file, or nullopt when there is none. It
// touches the file system and takes no lock itself; resolveCached() calls it with the mutex held.
std::optional<QString> resolve(const QString& source)
{
    if (source.startsWith(QLatin1String("own:"))) {
        const QString path = QStringLiteral(":/vexakit/symbols/") + source.mid(4);
        // The path lies in the Qt resources, so this fails when the drawing was not built into the
        // program.
        if (QFile::exists(path))
            return path;
        return std::nullopt;
    }
    if (source.startsWith(QLatin1String("theme:"))) {
        // "theme:" is six characters long, so "theme:actions/go-down" leaves "actions/go-down",
        // which splits at the slash into the context "actions" and the icon "go-down".
        const QString relative = source.mid(6);
        const int slash = relative.indexOf(QLatin1Char('/'));
        const QString context = relative.left(slash), icon = relative.mid(slash + 1);
        // Sizes in order of preference, not ascending. The folder loop is the outer one, so a 32
        // in an earlier folder beats a 22 in a later one. The first path tried for "go-down" is
        // <folder>/actions/22/go-down.svg.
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

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown name.
// The table needs no lock because it never changes.
const SymbolRow* rowOf(const QString& name)
{
    for (const SymbolRow& row : rows)
        if (name == QLatin1String(row.name))
            return &row;
    return nullptr;
}

// Guards the two containers below. It is not recursive, so code that runs while it is held must
// not call resolveCached() or reportOnce().
QMutex lock;
QHash<QString, std::optional<QString>> resolved; // source -> file, under lock
QSet<QString> reported;                          // under lock

std::optional<QString> resolveCached(const char* source)
{
    // The key is the source text rather than the symbol name, so rows with the same source, such
    // as "folder" and "folder.fill", share one entry.
    const QString key = QLatin1String(source);
    QMutexLocker locker(&lock);
    // A found entry may itself hold nullopt, meaning that an earlier search failed. Comparing with
    // constEnd() tells that apart from a source not yet searched.
    auto found = resolved.constFind(key);
    if (found != resolved.constEnd())
        return *found;
    const std::optional<QString> path = resolve(key);
    // Failures are stored too, which spares repeated disk searches; an icon installed while the
    // program runs is not picked up for a source that has already failed.
    resolved.insert(key, path);
    return path;
}

// Remembers the name alone, not the reason, so a symbol that fails in a second way later stays
// silent. This keeps a symbol that is redrawn often from flooding the log.
void reportOnce(const QString& name, const char* why)
{
    QMutexLocker locker(&lock);
    if (reported.contains(name))
        return;
    reported.insert(name);
    qCWarning(vexaSymbolsLog, "symbol \"%s\" %s; it draws nothing", qUtf8Printable(name), why);
}

// Draws an SVG file into `target`, aspect kept, centred.
bool drawSvg(QPainter& p, const QString& path, const QRectF& target)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return false;
    QSizeF drawn = renderer.defaultSize();
    // An SVG may give no usable size of its own; the view box then supplies the proportions.
    if (drawn.isEmpty())
        drawn = renderer.viewBoxF().size();
    // Scales up as well as down. A 48 by 24 drawing in a 64 by 64 target becomes 64 by 32 and is
    // placed from y 16 to y 48.
    drawn.scale(target.size(), Qt::KeepAspectRatio);
    renderer.render(&p,
                    QRectF(target.center() - QPointF(drawn.width(), drawn.height()) / 2.0, drawn));
    return true;
}

} // namespace

namespace VexaSymbols {

QStringList names()
{
    QStringList all;
    for (const SymbolRow& row : rows)
        all.append(QLatin1String(row.name));
    // The table's order is not relied on; callers get the names sorted by string comparison.
    all.sort();
    return all;
}

bool isKnown(const QString& name)
{
    return rowOf(name) != nullptr;
}

// Gives nullopt both for an unknown name and for a known one whose file is not found; isKnown()
// tells the two apart.
std::optional<QString> filePath(const QString& name)
{
    const SymbolRow* row = rowOf(name);
    if (!row)
        return std::nullopt;
    return resolveCached(row->source);
}

std::optional<QString> badgePath(const QString& name)
{
    const SymbolRow* row = rowOf(name);
    // A row without a badge and a badge without a file both give nullopt, so image() also checks
    // row->badge to see which case it has.
    if (!row || !row->badge)
        return std::nullopt;
    return resolveCached(row->badge);
}

QImage image(const QString& name, const QSize& pixelSize, const QColor& tint)
{
    // Raises each side to at least 1, since a zero or negative size would make a null image that
    // cannot be painted on. The premultiplied format has the alpha channel that the composition
    // steps below depend on.
    QImage out(pixelSize.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const SymbolRow* row = rowOf(name);
    const std::optional<QString> path = filePath(name);
    const std::optional<QString> badge = badgePath(name);
    // A missing badge counts as a failure of the whole symbol, because the base alone could pass
    // for another one: "externaldrive.badge.plus" would look just like "externaldrive".
    if (!row || !path || (row->badge && !badge)) {
        reportOnce(name, row ? "has no installed drawing" : "is unknown");
        return out;
    }
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(QPointF(0, 0), QSizeF(out.size()));
    bool ok = drawSvg(p, *path, whole);
    if (ok && badge) {
        // The badge takes the bottom-right 55 % of the square, in a cleared circle a little
        // larger than itself.
        const double side = std::min(whole.width(), whole.height()) * 0.55;
        // For a 64 by 64 image the side is 35.2, so the badge covers 28.8 to 64 on both axes.
        const QRectF spot(whole.right() - side, whole.bottom() - side, side, side);
        // At that size the gap is about 4.2 pixels, and the cleared circle is about 43.6 across;
        // the part beyond the image edge is clipped.
        const double gap = side * 0.12;
        // DestinationOut removes what is already there in proportion to the alpha of what is
        // painted. The brush must therefore be opaque, while its colour does not matter.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // The cleared ring is what keeps the badge readable: after tinting, symbol and badge have
        // the same colour and would otherwise merge.
        p.drawEllipse(spot.adjusted(-gap, -gap, gap, gap));
        // Back to normal painting before the badge is drawn, or it would erase pixels instead of
        // adding them.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        ok = drawSvg(p, *badge, spot);
    }
    if (!ok) {
        // The painter is closed before the image is filled directly. The fill is needed because
        // the base may already be drawn when the badge turns out to be unreadable.
        p.end();
        out.fill(Qt::transparent);
        reportOnce(name, "has an unreadable drawing");
        return out;
    }
    // The shape's coverage stays; its colours become the tint.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the tint by the alpha already in the image: a half-covered edge pixel
    // gets half the tint's alpha, and empty pixels stay empty. A translucent tint therefore gives
    // a translucent symbol.
    p.fillRect(out.rect(), tint);
    p.end();
    return out;
}

} // namespace VexaSymbols
