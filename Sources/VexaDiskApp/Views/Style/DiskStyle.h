#pragma once

#include "Design/Theme/VexaTheme.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The disk screens' style singleton ("DiskStyle" in `import VexaDisk.Views`): the app's accent,
// the colours, opacities, line widths and text-style sizes the disk views share, and the looks
// of the capacity bar and the two badges. Views read names from it and from the kit's Theme;
// they write no colour or size literal that another view repeats.
//
// Text styles are point sizes for Theme.font()/Theme.monoFont(), read from the kit's one type
// scale (Theme.title2, Theme.headline...).
class DiskStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor fileSystemBlue READ fileSystemBlue CONSTANT)
    Q_PROPERTY(QColor randomWriteViolet READ randomWriteViolet CONSTANT)
    Q_PROPERTY(QColor titleText READ titleText CONSTANT) // white: titles and names
    // Fills of black at an opacity: the volume row (0.2), result cards (0.24), SMART tiles
    // (0.22) and the sidebar (0.18); the capacity bar's track is white at 0.12.
    Q_PROPERTY(QColor volumeRowFill READ volumeRowFill CONSTANT)
    Q_PROPERTY(QColor resultCardFill READ resultCardFill CONSTANT)
    Q_PROPERTY(QColor tileFill READ tileFill CONSTANT)
    Q_PROPERTY(QColor sidebarFill READ sidebarFill CONSTANT)
    Q_PROPERTY(QColor capacityTrack READ capacityTrack CONSTANT)
    Q_PROPERTY(QColor clear READ clear CONSTANT) // nothing drawn

    // Opacities of a colour over its badge, capsule or card.
    Q_PROPERTY(double badgeFillOpacity MEMBER badgeFillOpacity_ CONSTANT)         // 0.14
    Q_PROPERTY(double badgeStrokeOpacity MEMBER badgeStrokeOpacity_ CONSTANT)     // 0.32
    Q_PROPERTY(double readOnlyFillOpacity MEMBER readOnlyFillOpacity_ CONSTANT)   // 0.24
    Q_PROPERTY(double protocolFillOpacity MEMBER protocolFillOpacity_ CONSTANT)   // 0.15
    Q_PROPERTY(double countFillOpacity MEMBER countFillOpacity_ CONSTANT)         // 0.16
    Q_PROPERTY(double capacityStartOpacity MEMBER capacityStartOpacity_ CONSTANT) // 0.85
    Q_PROPERTY(double activeFillOpacity MEMBER activeFillOpacity_ CONSTANT)       // 0.18
    Q_PROPERTY(double activeStrokeOpacity MEMBER activeStrokeOpacity_ CONSTANT)   // 0.4

    // Line widths in points: badges, rows and tiles (0.7); the summary box (0.8).
    Q_PROPERTY(double hairline MEMBER hairline_ CONSTANT)
    Q_PROPERTY(double summaryLine MEMBER summaryLine_ CONSTANT)

    Q_PROPERTY(double title2 MEMBER title2_ CONSTANT)
    Q_PROPERTY(double title3 MEMBER title3_ CONSTANT)
    Q_PROPERTY(double headline MEMBER headline_ CONSTANT)
    Q_PROPERTY(double callout MEMBER callout_ CONSTANT)
    Q_PROPERTY(double subheadline MEMBER subheadline_ CONSTANT)
    Q_PROPERTY(double caption MEMBER caption_ CONSTANT)
    Q_PROPERTY(double caption2 MEMBER caption2_ CONSTANT)
    // The small fixed size of the badges' texts and of the summary's heading (10).
    Q_PROPERTY(double badgeText MEMBER badgeText_ CONSTANT)

    // The spacing of the screens' columns and the inset of their content.
    Q_PROPERTY(double screenSpacing MEMBER screenSpacing_ CONSTANT) // 16
    Q_PROPERTY(double screenInset MEMBER screenInset_ CONSTANT)     // 20
    // Glass cards: the large ones (disk, speed test, health: padding 16, corners 14) and the
    // compact ones (banner, runs, settings: 14 and 12).
    Q_PROPERTY(double cardPadding MEMBER cardPadding_ CONSTANT)
    Q_PROPERTY(double cardRadius MEMBER cardRadius_ CONSTANT)
    Q_PROPERTY(double compactCardPadding MEMBER compactCardPadding_ CONSTANT)
    Q_PROPERTY(double compactCardRadius MEMBER compactCardRadius_ CONSTANT)
    // The insets of the two disk badges (7 by 3) and of small capsule labels (6 by 2).
    Q_PROPERTY(double badgeInsetX MEMBER badgeInsetX_ CONSTANT)
    Q_PROPERTY(double badgeInsetY MEMBER badgeInsetY_ CONSTANT)
    Q_PROPERTY(double capsuleInsetX MEMBER capsuleInsetX_ CONSTANT)
    Q_PROPERTY(double capsuleInsetY MEMBER capsuleInsetY_ CONSTANT)
    // A name in a row of fixed-width items takes its whole width when there is room and gives
    // way first when there is not, down to this width (or its own, when shorter).
    Q_PROPERTY(double shrinkableNameWidth MEMBER shrinkableNameWidth_ CONSTANT)

public:
    explicit DiskStyle(QObject* parent = nullptr);

    static QColor accent();
    static QColor fileSystemBlue();
    static QColor randomWriteViolet();
    static QColor titleText();
    static QColor volumeRowFill();
    static QColor resultCardFill();
    static QColor tileFill();
    static QColor sidebarFill();
    static QColor capacityTrack();
    static QColor clear();

    // `color` with its opacity multiplied by `opacity`.
    Q_INVOKABLE static QColor tint(const QColor& color, double opacity);

    // Capacity bar: the colour of a used fraction and the fill's width in a bar `width` wide.
    Q_INVOKABLE static QColor capacityColor(double usedFraction);
    Q_INVOKABLE static double capacityFillWidth(double width, double usedFraction);
    // Tiles of figures: how many to a row, and the share of its font's size a figure is drawn
    // at to stay whole (DiskVisualStyle::tileColumns, figureScale).
    Q_INVOKABLE static int tileColumns(int most, double width, double tileWidth, double spacing);
    Q_INVOKABLE static double figureScale(double room, double naturalWidth);
    // File-system badge by the file system's raw value ("NTFS", "APFS"...; anything else reads
    // as "Other"), in the language of the code `language` (the current one when none is given;
    // a binding that passes it is evaluated again when it changes).
    Q_INVOKABLE static QString fileSystemText(const QString& fileSystem,
                                              const QString& language = {});
    Q_INVOKABLE static QColor fileSystemColor(const QString& fileSystem);
    // Protocol badge by the bus's raw value ("USB", "NVMe"...; anything else reads as
    // "Storage"), in the language of the code `language` as fileSystemText() takes it.
    Q_INVOKABLE static QString protocolText(const QString& busProtocol,
                                            const QString& language = {});
    Q_INVOKABLE static QString protocolSymbol(const QString& busProtocol);

private:
    double badgeFillOpacity_ = 0.14;
    double badgeStrokeOpacity_ = 0.32;
    double readOnlyFillOpacity_ = 0.24;
    double protocolFillOpacity_ = 0.15;
    double countFillOpacity_ = 0.16;
    double capacityStartOpacity_ = 0.85;
    double activeFillOpacity_ = 0.18;
    double activeStrokeOpacity_ = 0.4;
    double hairline_ = 0.7;
    double summaryLine_ = 0.8;
    double title2_ = VexaTheme::title2;
    double title3_ = VexaTheme::title3;
    double headline_ = VexaTheme::headline;
    double callout_ = VexaTheme::callout;
    double subheadline_ = VexaTheme::subheadline;
    double caption_ = VexaTheme::caption;
    double caption2_ = VexaTheme::caption2;
    double badgeText_ = 10;
    double screenSpacing_ = 16;
    double screenInset_ = 20;
    double cardPadding_ = 16;
    double cardRadius_ = 14;
    double compactCardPadding_ = 14;
    double compactCardRadius_ = 12;
    double badgeInsetX_ = 7;
    double badgeInsetY_ = 3;
    double capsuleInsetX_ = 6;
    double capsuleInsetY_ = 2;
    double shrinkableNameWidth_ = 60;
};
