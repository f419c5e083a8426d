#pragma once

#include "VexaDirectPaint.h"

#include "Design/Emblems/VexaAppIdentity.h"

#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <optional>

class QQmlEngine;
class QJSEngine;

// What a brand mark shows: one app's emblem, the running app's emblem (the suite's mark when
// the running app is none of the suite), or the suite's own mark.
enum class VexaBrandMarkStyle { app, currentApp, corvantSuite };

template <> struct VexaEnumTraits<VexaBrandMarkStyle> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaBrandMarkStyle::app, u"app"},
        VexaEnumEntry{VexaBrandMarkStyle::currentApp, u"currentApp"},
        VexaEnumEntry{VexaBrandMarkStyle::corvantSuite, u"corvantSuite"},
    };
};

// The suite's own mark: three closed polygons of 8 points in a 64-unit square (origin top
// left, y down), drawn in this order.
namespace VexaBrandMarkGeometry {

inline constexpr double viewBoxSize = 64;
using Piece = std::array<QPointF, 8>;
const Piece& topRightPiece();
const Piece& leftPiece();
const Piece& bottomRightPiece();
// topRightPiece, leftPiece, bottomRightPiece.
const std::array<Piece, 3>& allPieces();

// A piece as a closed path on a canvas of `width` by `height` (x and y scaled separately).
QPainterPath path(const Piece& piece, double width, double height);

} // namespace VexaBrandMarkGeometry

namespace VexaBrandMark {

// The emblem a mark shows, or none for the suite's mark. `app` is the identity of the app
// style; `current` is the running app (VexaAppIdentities::current()).
std::optional<VexaAppIdentity> shownEmblem(VexaBrandMarkStyle style,
                                           std::optional<VexaAppIdentity> app,
                                           std::optional<VexaAppIdentity> current);

// Paints the suite's mark into `width` by `height`: each piece filled with the silvery base
// gradient (top left to bottom right) and then with the diagonal sheen (bottom left to top
// right, bright only between 30 % and 70 %). Nothing else is drawn.
void paintSuiteMark(QPainter& painter, double width, double height);

} // namespace VexaBrandMark

// "SuiteMark" in QML: the suite's mark filling the item.
class VexaSuiteMark : public VexaDirectPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(SuiteMark)

public:
    explicit VexaSuiteMark(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

// "BrandMarkRules" in QML: which emblem BrandMark.qml shows.
class VexaBrandMarkRules : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrandMarkRules)
    QML_SINGLETON

public:
    using QObject::QObject;
    // The raw value of the emblem to show for a style ("app", "currentApp", "corvantSuite")
    // and an app's raw value, or "" for the suite's mark (also for an unknown style or app).
    Q_INVOKABLE static QString emblemFor(const QString& style, const QString& app);
};
