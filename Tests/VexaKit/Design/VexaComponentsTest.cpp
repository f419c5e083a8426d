/*
 * Loads the kit's QML components offscreen and checks their look, size and behaviour, then tests
 * the C++ shape and brand mark code below them directly. The QML tests wrap a snippet with
 * document, build a QmlScene from it and stop if it has errors; they then read item properties or
 * compare pixels of a rendered image. Properties such as down and busy are set by hand instead of
 * through input. The shape and mark tests ask paths and painted images about single points, chosen
 * where a wrong outline, border or gradient would give another answer.
 */
#include "Design/Components/VexaBrandMark.h"
#include "Design/Components/VexaGlassShape.h"

#include "VexaQmlTestSupport.h"
#include "VexaTestQuickItems.h"
#include "VexaTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

using vexa::test::QmlScene;
using vexa::test::QtMessageCatcher;

namespace {

// Puts the imports in front, so each test needs to give only its root item.
QByteArray document(const QByteArray& body)
{
    return "import QtQuick\nimport QtQuick.Controls.Basic\nimport VexaKit.Design\n" + body;
}

// Compares each colour channel by itself, with the tolerance included, and ignores alpha; tests
// that care about transparency check it separately.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Every component loads and renders offscreen without a single QML error or warning.
TEST(VexaDesignComponents, EachLoadsAndRendersWithoutMessages)
{
    struct Case {
        const char* name;
        const char* qml;
    };
    const Case cases[] = {
        {"GroundBackground", "GroundBackground { width: 300; height: 200 }"},
        {"GlassCard", "GlassCard { padding: 12; cornerRadius: 10; Text { text: \"Card\" } }"},
        {"PrimaryButton", "PrimaryButton { text: \"Eject\"; symbol: \"eject.fill\" }"},
        {"GlassButton", "GlassButton { text: \"Refresh\"; isActive: true }"},
        {"FlowLayout",
         "FlowLayout { width: 100; GlassButton { text: \"A\" } GlassButton { text: \"B\" } }"},
        {"ToastBanner", "ToastBanner { message: \"Done\"; isError: true }"},
        {"GlassInputField", "GlassInputField { placeholderText: \"disk4\"; cornerRadius: 8; "
                            "horizontalPadding: 10; verticalPadding: 6 }"},
        {"BrandMark", "Row { BrandMark { style: \"corvantSuite\" } BrandMark { style: \"app\"; "
                      "app: \"vexadisk\" } BrandMark { style: \"currentApp\" } }"},
        {"Symbol", "Symbol { name: \"globe\"; size: 20 }"},
        {"LanguagePicker", "LanguagePicker { language: \"tr\"; showTitle: false }"},
        {"LanguageMenuButton", "LanguageMenuButton { language: \"zh-Hant\" }"},
        {"LanguageScope", "LanguageScope { language: \"he\"; FlowLayout { width: 80 } }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the scene is built, or messages printed while the QML loads would be
        // missed.
        QtMessageCatcher messages;
        QmlScene scene(document(c.qml));
        ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
        // Loading alone is not enough: bindings and painting that run only for a drawn frame can
        // print messages as well.
        const QImage image = scene.render();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
    }
}

TEST(VexaDesignComponents, LanguageMenusOpenWithoutMessages)
{
    QtMessageCatcher messages;
    QmlScene scene(document(R"(
        Item {
            width: 400; height: 500
            LanguagePicker { objectName: "picker"; language: "ar" }
            LanguageMenuButton { objectName: "button"; y: 40; language: "en" }
        }
    )"),
                   QSize(400, 500));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    scene.render();
    // Qt prints a warning when the named method does not exist, so the message check at the end
    // also covers a renamed openMenu.
    QMetaObject::invokeMethod(scene.find<QObject>(QStringLiteral("picker")), "openMenu");
    scene.render();
    // The test does not close the first menu before it opens this one, so the two also have to get
    // along.
    QMetaObject::invokeMethod(scene.find<QObject>(QStringLiteral("button")), "openMenu");
    scene.render();
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST(VexaDesignComponents, GlassButtonColoursAndPress)
{
    QmlScene scene(document(R"(
        Row {
            GlassButton { objectName: "idle"; text: "A" }
            GlassButton { objectName: "active"; text: "B"; isActive: true }
        }
    )"));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* idle = scene.find<QQuickItem>(QStringLiteral("idle"));
    auto* active = scene.find<QQuickItem>(QStringLiteral("active"));
    ASSERT_TRUE(idle && active);
    // The glass look is drawn by the control's background item, so fill, stroke and radius are
    // read there and not on the button.
    auto shapeOf = [](QQuickItem* button) {
        return qvariant_cast<QQuickItem*>(button->property("background"));
    };
    // The expected colours are white at different alphas. The active button is stronger in both:
    // fill 0.16 against 0.10, stroke 0.28 against 0.14.
    QColor surface2(Qt::white), surface3(Qt::white), subtle(Qt::white), strong(Qt::white);
    surface2.setAlphaF(0.10f);
    surface3.setAlphaF(0.16f);
    subtle.setAlphaF(0.14f);
    strong.setAlphaF(0.28f);
    EXPECT_EQ(shapeOf(idle)->property("fillColor").value<QColor>(), surface2);
    EXPECT_EQ(shapeOf(idle)->property("strokeColor").value<QColor>(), subtle);
    EXPECT_EQ(shapeOf(active)->property("fillColor").value<QColor>(), surface3);
    EXPECT_EQ(shapeOf(active)->property("strokeColor").value<QColor>(), strong);
    EXPECT_DOUBLE_EQ(shapeOf(idle)->property("radius").toDouble(), 8);
    EXPECT_DOUBLE_EQ(idle->opacity(), 1);
    idle->setProperty("down", true);
    // Read right after down is set, so this change must not be animated. The glass button fades
    // and keeps its scale, where the primary button shrinks.
    EXPECT_DOUBLE_EQ(idle->opacity(), 0.78);
    EXPECT_DOUBLE_EQ(idle->scale(), 1);
}

// A disabled glass button looks disabled; enabled again, it looks as before.
TEST(VexaDesignComponents, DisabledGlassButtonLooksDisabled)
{
    QmlScene scene(document(R"(GlassButton { text: "Refresh"; enabled: false })"));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    QQuickItem* button = scene.item();
    scene.render();
    EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
    button->setEnabled(true);
    scene.render();
    EXPECT_DOUBLE_EQ(button->opacity(), 1);
}

// A busy button keeps its size: the spinner stands where the symbol was, drawn at that size.
TEST(VexaDesignComponents, BusyButtonsKeepTheirSizeAndDrawTheSpinner)
{
    QmlScene scene(document(R"(
        Row {
            GlassButton { objectName: "glass"; text: "Refresh"; symbol: "arrow.clockwise" }
            PrimaryButton { objectName: "primary"; text: "Create"; symbol: "plus.circle.fill" }
        }
    )"));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    for (const char* name : {"glass", "primary"}) {
        SCOPED_TRACE(name);
        auto* button = scene.find<QQuickItem>(QString::fromLatin1(name));
        ASSERT_TRUE(button);
        scene.render();
        // Measured after a render, so that the layout has settled before the size is taken as the
        // reference.
        const QSizeF idle(button->width(), button->height());
        button->setProperty("busy", true);
        const QImage busy = scene.render();
        EXPECT_EQ(QSizeF(button->width(), button->height()), idle);
        // Searched within the button, since both buttons in the scene have a child of this name.
        auto* spinner = vexa::test::findItem(button, QStringLiteral("busySpinner"));
        ASSERT_TRUE(spinner);
        EXPECT_TRUE(spinner->isVisible());
        QQuickItem* drawn = qvariant_cast<QQuickItem*>(spinner->property("contentItem"));
        ASSERT_TRUE(drawn);
        // A spinner can be visible and still draw nothing when padding uses up its content area,
        // so the width of the content item is checked, with half a pixel for rounding.
        EXPECT_GE(drawn->width(), spinner->width() - 0.5) << "the spinner has room to draw";
        button->setProperty("busy", false);
        scene.render();
        EXPECT_FALSE(spinner->isVisible());
    }
}

TEST(VexaDesignComponents, PrimaryButtonPress)
{
    QmlScene scene(document(R"(PrimaryButton { objectName: "button"; text: "Go" })"));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* button = scene.item();
    auto* shape = qvariant_cast<QQuickItem*>(button->property("background"));
    ASSERT_TRUE(shape);
    // The resting alpha, 0.96; a press brings it down to 0.82 at the end of the test.
    EXPECT_NEAR(shape->property("fillColor").value<QColor>().alphaF(), 0.96, 0.01);
    EXPECT_DOUBLE_EQ(shape->property("radius").toDouble(), 9);
    button->setProperty("down", true);
    // The change eases out over 0.12 s; after that the pressed look holds.
    vexa::test::processEventsUntil([&] { return button->scale() == 0.98; }, 2000);
    EXPECT_DOUBLE_EQ(button->scale(), 0.98);
    vexa::test::processEventsUntil(
        [&] { return shape->property("fillColor").value<QColor>().alphaF() < 0.83; }, 2000);
    // The wait above ends at the first value below 0.83, possibly before the change is finished;
    // the tolerance of 0.01 takes in just that range.
    EXPECT_NEAR(shape->property("fillColor").value<QColor>().alphaF(), 0.82, 0.01);
}

// Errors and successes differ in symbol and symbol colour, while the text stays white in both.
TEST(VexaDesignComponents, ToastSymbolFollowsTheKind)
{
    for (bool isError : {false, true}) {
        QmlScene scene(document(QByteArray("ToastBanner { message: \"x\"; isError: ") +
                                (isError ? "true" : "false") + " }"));
        ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
        auto* symbol = scene.find<QQuickItem>(QStringLiteral("toastSymbol"));
        auto* text = scene.find<QQuickItem>(QStringLiteral("toastText"));
        ASSERT_TRUE(symbol && text);
        EXPECT_EQ(symbol->property("name").toString(),
                  isError ? "exclamationmark.triangle.fill" : "checkmark.circle.fill");
        EXPECT_EQ(symbol->property("color").value<QColor>(),
                  isError ? QColor(0xFF, 0xB8, 0x4D) : QColor(0x3E, 0xE6, 0xA8));
        EXPECT_EQ(text->property("color").value<QColor>(), QColor(Qt::white));
    }
}

// A speed test's toast: on one line where the window has room for it (never its last figure on
// a line of its own), and where it has not, broken between the figures, each whole with its
// label ("Write 716 MB/s"), in both languages.
TEST(VexaDesignComponents, ToastKeepsEachLabelWithItsFigure)
{
    const struct {
        const char* message;
        const char* label; // of the second figure
    } cases[] = {
        {"Read 4780 MB/s · Write 716 MB/s", "Write"},
        {"Okuma 4780 MB/s · Yazma 716 MB/s", "Yazma"},
    };
    for (const auto& c : cases) {
        // 1240 leaves room for the whole message on one line, and 200 forces a break. The scene is
        // 1280 wide, so the maximum width sets the limit and not the window.
        for (const int maximumWidth : {1240, 200}) {
            SCOPED_TRACE(std::string(c.message) + " in " + std::to_string(maximumWidth));
            QmlScene scene(document(QByteArray("ToastBanner { message: \"") + c.message +
                                    "\"; maximumWidth: " + QByteArray::number(maximumWidth) + " }"),
                           QSize(1280, 200));
            ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
            scene.render();
            auto* text = scene.find<QQuickItem>(QStringLiteral("toastText"));
            ASSERT_TRUE(text);
            // A no-break space (U+00A0) must stand between label and figure. Lines break at
            // ordinary spaces, so "Write" and "716" cannot be parted.
            EXPECT_TRUE(text->property("text").toString().contains(
                QString::fromUtf8(c.label) + QChar(0x00A0) + QStringLiteral("716")));
            EXPECT_EQ(text->property("lineCount").toInt(), maximumWidth > 1000 ? 1 : 2);
            EXPECT_LE(scene.item()->width(), maximumWidth);
        }
    }
}

// The background is declared after the MouseArea and so lies on top of it; the press reaches the
// area only if the background does not take it.
TEST(VexaDesignComponents, GroundBackgroundLetsClicksThrough)
{
    QmlScene scene(document(R"(
        Item {
            width: 200; height: 200
            property int clicks: 0
            MouseArea { anchors.fill: parent; onPressed: parent.clicks += 1 }
            GroundBackground { objectName: "ground"; anchors.fill: parent }
        }
    )"),
                   QSize(200, 200));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    scene.render();
    const QPointF at(100, 100);
    // The events are built by hand and sent straight to the window. The release names the left
    // button as its cause but has no button still held, as in a real click.
    QMouseEvent press(QEvent::MouseButtonPress, at, scene.window().mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, scene.window().mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&scene.window(), &press);
    QCoreApplication::sendEvent(&scene.window(), &release);
    EXPECT_EQ(scene.root()->property("clicks").toInt(), 1);
    // Accepting no mouse buttons is what lets the press fall through to the item below.
    EXPECT_EQ(scene.find<QQuickItem>(QStringLiteral("ground"))->acceptedMouseButtons(),
              Qt::NoButton);
}

TEST(VexaDesignComponents, GroundBackgroundRunsCornerToCornerUnderTheGlow)
{
    QmlScene scene(document("GroundBackground { width: 1200; height: 800 }"), QSize(1200, 800));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    const QImage image = scene.render();
    // The bottom-right corner is the last stop, beyond the glow's reach.
    EXPECT_TRUE(near(image.pixelColor(1199, 799), QColor(0x24, 0x13, 0x0C)))
        << image.pixelColor(1199, 799).name().toStdString();
    // The top-left corner is the first stop brightened by white at 0.09.
    const QColor first(0x78, 0x3C, 0x1E);
    // White at 0.09 moves each channel that share of the way to 255: red 120 + 135 * 0.09 = 132,
    // green 60 + 195 * 0.09 = 77, blue 30 + 225 * 0.09 = 50, with fractions cut off.
    const QColor lit(int(first.red() + (255 - first.red()) * 0.09),
                     int(first.green() + (255 - first.green()) * 0.09),
                     int(first.blue() + (255 - first.blue()) * 0.09));
    // Taken one pixel in from the corner, where gradient and glow have already moved on a little,
    // hence the wider tolerance of 4.
    EXPECT_TRUE(near(image.pixelColor(1, 1), lit, 4))
        << image.pixelColor(1, 1).name().toStdString();
}

// Without a title the width must lie from 190 to 260, both included, whatever the length of the
// language names. With a title the upper bound no longer holds, as the long one at the end shows.
TEST(VexaDesignComponents, UntitledPickerStaysWithinItsWidthBounds)
{
    for (const char* language : {"en", "tr", "de", "ja"}) {
        for (const char* stored : {"system", "ja"}) {
            SCOPED_TRACE(std::string(language) + " " + stored);
            QmlScene scene(document(QByteArray("LanguagePicker { showTitle: false; language: \"") +
                                    language + "\" }"));
            ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
            const double width = scene.item()->implicitWidth();
            EXPECT_GE(width, 190);
            EXPECT_LE(width, 260);
        }
    }
    QmlScene titled(document("LanguagePicker { showTitle: true; title: \"A rather long title for "
                             "a language picker\"; language: \"en\" }"));
    ASSERT_TRUE(titled.errors().isEmpty());
    EXPECT_GT(titled.item()->implicitWidth(), 260);
}

TEST(VexaShapes, ContinuousCornersStayInsideAndCapsulesRound)
{
    const QRectF rect(0, 0, 100, 60);
    const QPainterPath path = VexaShapes::roundedRect(rect, 10);
    // Cutting the corners must not shrink the shape: its edges still touch all four sides of the
    // rectangle.
    EXPECT_EQ(path.boundingRect(), rect);
    EXPECT_TRUE(path.contains(QPointF(50, 30)));
    EXPECT_TRUE(path.contains(QPointF(50, 0.5)));
    // The corner is cut: the corner point itself and a point near it lie outside.
    EXPECT_FALSE(path.contains(QPointF(0.5, 0.5)));
    EXPECT_FALSE(path.contains(QPointF(99.5, 59.5)));
    // A continuous corner leaves the straight edge 1.53 radii from the corner, where a circular
    // one still runs straight.
    const QRectF big(0, 0, 200, 120);
    // With radius 20 the curve begins 1.53 * 20 = 30.6 from the corner. At x = 20 the edge has
    // therefore already dropped below y = 0.15, while a circular corner ends exactly there and
    // still holds the point.
    EXPECT_FALSE(VexaShapes::roundedRect(big, 20).contains(QPointF(20, 0.15)));
    QPainterPath circular;
    circular.addRoundedRect(big, 20, 20);
    EXPECT_TRUE(circular.contains(QPointF(20, 0.15)));
    // Too small for the continuous curve: a capsule.
    const QPainterPath pill = VexaShapes::capsule(QRectF(0, 0, 80, 20));
    // The ends have radius 10 around (10, 10). The point (1, 1) is about 12.7 away from that
    // centre, so it lies outside.
    EXPECT_TRUE(pill.contains(QPointF(10, 10)));
    EXPECT_FALSE(pill.contains(QPointF(1, 1)));
    EXPECT_EQ(pill.boundingRect(), QRectF(0, 0, 80, 20));
}

// The shape covers rows 10 to 29. A stroke centred on the outline would spill red into row 9, so
// that row must stay black while row 10 is red.
TEST(VexaShapes, BorderLiesInside)
{
    QmlScene scene(document(R"(
        Item {
            width: 60; height: 40
            GlassShape {
                width: 40; height: 20; x: 10; y: 10
                radius: 4; fillColor: "#000000"; strokeColor: "#ff0000"
            }
        }
    )"),
                   QSize(60, 40));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    const QImage image = scene.render();
    // The tolerance of 20 leaves room for blending in the edge row; it is still far from the black
    // of the fill.
    EXPECT_TRUE(near(image.pixelColor(30, 10), QColor(255, 0, 0), 20)); // the top edge's row
    EXPECT_TRUE(near(image.pixelColor(30, 9), QColor(0, 0, 0)));        // nothing outside
    EXPECT_TRUE(near(image.pixelColor(30, 20), QColor(0, 0, 0)));       // the fill
}

TEST(VexaShapes, ShadowIsBlurredAndGrownByItsExtent)
{
    const QPainterPath shape = VexaShapes::capsule(QRectF(0, 0, 100, 30));
    const double extent = VexaShapes::shadowExtent(12);
    const QImage image = VexaShapes::shadowImage(shape, QColor(0, 0, 0, 89), 12, 1.0);
    // The extent is added on each side, so the shape starts at (extent, extent) within the image;
    // the points below are counted from there.
    EXPECT_EQ(image.size(), QSize(int(100 + 2 * extent), int(30 + 2 * extent)));
    const int cx = image.width() / 2, cy = image.height() / 2;
    const int centre = image.pixelColor(cx, cy).alpha();
    EXPECT_NEAR(centre, 89, 6);                                  // full shadow under the middle
    // Two pixels above the top edge of the shape: the blur must reach it, but weaker than in the
    // middle.
    EXPECT_GT(image.pixelColor(cx, int(extent) - 2).alpha(), 0); // soft edge beyond the shape
    EXPECT_LT(image.pixelColor(cx, int(extent) - 2).alpha(), centre);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // nothing in the far corner
}

TEST(VexaBrandMark, ShownEmblem)
{
    using S = VexaBrandMarkStyle;
    const auto disk = VexaAppIdentity::vexaDisk, ram = VexaAppIdentity::vexaRAM;
    // Both a given and a running app are passed in, so each result shows which of the two the
    // style picks: app takes the first, currentApp the second, and the suite style neither.
    EXPECT_EQ(VexaBrandMark::shownEmblem(S::app, ram, disk), ram);
    EXPECT_EQ(VexaBrandMark::shownEmblem(S::currentApp, ram, disk), disk);
    EXPECT_EQ(VexaBrandMark::shownEmblem(S::currentApp, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(VexaBrandMark::shownEmblem(S::corvantSuite, ram, disk), std::nullopt);
    // The running app as VexaDisk knows itself, and a process that resolves to nothing.
    EXPECT_EQ(detail::identityOfRunningApp(QStringLiteral("com.corvanton.vexadisk"), std::nullopt,
                                           std::nullopt, QStringLiteral("VexaDisk")),
              disk);
    // An unknown process name gives no identity instead of a default one, so no wrong emblem can
    // appear.
    EXPECT_EQ(detail::identityOfRunningApp(std::nullopt, std::nullopt, std::nullopt,
                                           QStringLiteral("vexa-screenshots-x")),
              std::nullopt);
    // The same choice made with strings. An empty string stands for no emblem, and a style name
    // that is not known gives that too instead of an error.
    EXPECT_EQ(VexaBrandMarkRules::emblemFor(QStringLiteral("app"), QStringLiteral("vexaram")),
              QStringLiteral("vexaram"));
    EXPECT_EQ(
        VexaBrandMarkRules::emblemFor(QStringLiteral("corvantSuite"), QStringLiteral("vexaram")),
        QString());
    EXPECT_EQ(VexaBrandMarkRules::emblemFor(QStringLiteral("nonsense"), QStringLiteral("vexaram")),
              QString());
}

TEST(VexaBrandMark, GeometryLiesWhereItsNamesSay)
{
    // The order in the list is part of the check, because the code below picks the pieces by
    // index.
    const auto& pieces = VexaBrandMarkGeometry::allPieces();
    EXPECT_EQ(pieces[0], VexaBrandMarkGeometry::topRightPiece());
    EXPECT_EQ(pieces[1], VexaBrandMarkGeometry::leftPiece());
    EXPECT_EQ(pieces[2], VexaBrandMarkGeometry::bottomRightPiece());
    // Returns the mean of a piece's points and on the way checks that each lies in the 64 by 64
    // box. The division by 8 counts on eight points in a piece.
    auto centre = [](const VexaBrandMarkGeometry::Piece& piece) {
        QPointF sum;
        for (const QPointF& p : piece) {
            EXPECT_GE(p.x(), 0);
            EXPECT_LE(p.x(), 64);
            EXPECT_GE(p.y(), 0);
            EXPECT_LE(p.y(), 64);
            sum += p;
        }
        return sum / 8.0;
    };
    const QPointF topRight = centre(pieces[0]), left = centre(pieces[1]),
                  bottomRight = centre(pieces[2]);
    // Places are judged against the middle of the box, 32. With y growing downwards, the top piece
    // must have the smaller value.
    EXPECT_GT(topRight.x(), 32);
    EXPECT_LT(topRight.y(), 32);
    EXPECT_LT(left.x(), 32);
    EXPECT_GT(bottomRight.x(), 32);
    EXPECT_GT(bottomRight.y(), 32);
    // Size 32 halves the box; a non-square canvas scales x and y separately.
    const QRectF half = VexaBrandMarkGeometry::path(pieces[1], 32, 32).boundingRect();
    const QRectF full = VexaBrandMarkGeometry::path(pieces[1], 64, 64).boundingRect();
    // Position and size must both halve; a path that scaled only its size would keep the old
    // top-left corner.
    EXPECT_EQ(half, QRectF(full.topLeft() / 2, full.size() / 2));
    const QRectF wide = VexaBrandMarkGeometry::path(pieces[1], 128, 64).boundingRect();
    EXPECT_EQ(wide, QRectF(full.left() * 2, full.top(), full.width() * 2, full.height()));
}

TEST(VexaBrandMark, SheenBrightensOnlyTheMiddleBand)
{
    // Starts fully transparent, so an alpha of 0 at the end proves that nothing was painted there.
    QImage mark(64, 64, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    VexaBrandMark::paintSuiteMark(p, 64, 64);
    // Painting has to be finished before the pixels are read from the image.
    p.end();
    // The base shading alone at a point: white, #EEF1F6 at 0.55, #C3CAD8 at 1 along the
    // top-left to bottom-right diagonal.
    auto base = [](double x, double y) {
        // The place along the diagonal, 0 at the top left and 1 at (64, 64). For the point (54.5,
        // 10.5) it is 65 / 128 = 0.508, in the first stretch, which gives a red of 239.
        const double s = (x + y) / 128.0;
        const QColor a = s <= 0.55 ? QColor(255, 255, 255) : QColor(0xEE, 0xF1, 0xF6);
        const QColor b = s <= 0.55 ? QColor(0xEE, 0xF1, 0xF6) : QColor(0xC3, 0xCA, 0xD8);
        const double f = s <= 0.55 ? s / 0.55 : (s - 0.55) / 0.45;
        return QColor(int(a.red() + (b.red() - a.red()) * f),
                      int(a.green() + (b.green() - a.green()) * f),
                      int(a.blue() + (b.blue() - a.blue()) * f));
    };
    // Near the top-right corner (beyond 70 % of the sheen's run) only the base shows.
    const QColor outside = mark.pixelColor(54, 10);
    // A fully opaque pixel shows that the point lies inside a piece and not on its edge, where
    // partial cover would make the colour comparison meaningless.
    ASSERT_EQ(outside.alpha(), 255);
    // Half a pixel is added because a pixel is shaded at its centre, not at its corner.
    EXPECT_TRUE(near(outside, base(54.5, 10.5), 2)) << outside.name().toStdString();
    // On the band (about 59 % of the run) the sheen brightens the base.
    const QColor onBand = mark.pixelColor(44, 40);
    ASSERT_EQ(onBand.alpha(), 255);
    // The base here is 85 / 128 = 0.664 along the diagonal, a red of 227, so the pixel must be
    // above 231. That margin is wider than the tolerance of 2 used above, so rounding alone cannot
    // pass for sheen.
    EXPECT_GT(onBand.red(), base(44.5, 40.5).red() + 4) << onBand.name().toStdString();
    // Outside the pieces nothing is drawn.
    EXPECT_EQ(mark.pixelColor(1, 1).alpha(), 0);
    // This point is well inside the box but in the gap between the pieces, so the sheen must be
    // kept to the pieces and not laid over the whole square.
    EXPECT_EQ(mark.pixelColor(40, 32).alpha(), 0);
}
