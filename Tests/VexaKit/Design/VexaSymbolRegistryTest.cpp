/*
 * Checks how symbol names turn into drawing files and tinted images, and how the image provider
 * writes and reads its ids. The first test takes each listed name from lookup through its file
 * path to a rendered image, which coverage() reduces to two facts that can be judged. The others
 * compare badged drawings with their base, follow an unknown name, and parse ids with plain,
 * encoded and unreadable colours. Each test makes the application before it draws anything or
 * installs a message catcher, so Qt's start-up messages are not counted.
 */
#include "Design/Symbols/VexaSymbolRegistry.h"
#include "Design/Symbols/VexaSymbolImageProvider.h"

#include "VexaQmlTestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Every symbol name the app's and the kit's views use.
const char* const usedNames[] = {
    "1.circle.fill",
    "2.circle.fill",
    "app.fill",
    "archivebox.fill",
    "arrow.clockwise",
    "arrow.down.right.and.arrow.up.left",
    "arrow.triangle.2.circlepath",
    "bolt.circle.fill",
    "bolt.fill",
    "bubble.left.and.bubble.right.fill",
    "bubble.left.and.exclamationmark.bubble.right",
    "cable.connector",
    "chart.bar.xaxis",
    "checkmark",
    "checkmark.circle.fill",
    "checkmark.seal.fill",
    "checkmark.shield.fill",
    "chevron.down",
    "chevron.right",
    "circle",
    "clock.arrow.circlepath",
    "cpu.fill",
    "desktopcomputer",
    "doc.on.clipboard",
    "doc.on.doc",
    "doc.text.magnifyingglass",
    "doc.zipper",
    "eject.fill",
    "exclamationmark.octagon.fill",
    "exclamationmark.triangle.fill",
    "externaldrive",
    "externaldrive.badge.checkmark",
    "externaldrive.badge.plus",
    "externaldrive.badge.questionmark",
    "externaldrive.badge.timemachine",
    "externaldrive.connected.to.line.below.fill",
    "externaldrive.fill",
    "externaldrive.fill.badge.checkmark",
    "externaldrive.fill.badge.exclamationmark",
    "externaldrive.fill.badge.plus",
    "flame.fill",
    "folder",
    "folder.fill",
    "gauge.with.dots.needle.33percent",
    "gauge.with.dots.needle.67percent",
    "gearshape.fill",
    "globe",
    "info.circle",
    "internaldrive.fill",
    "key.fill",
    "ladybug.fill",
    "lightbulb.fill",
    "lock.open.trianglebadge.exclamationmark",
    "lock.open.trianglebadge.exclamationmark.fill",
    "lock.shield.fill",
    "magnifyingglass",
    "memorychip",
    "memorychip.fill",
    "network",
    "opticaldiscdrive.fill",
    "photo.on.rectangle.angled",
    "play.fill",
    "plus.circle",
    "plus.circle.fill",
    "qrcode",
    "rectangle.inset.topright.filled",
    "safari",
    "scope",
    "sdcard.fill",
    "shield.slash.fill",
    "sparkles",
    "square.grid.2x2.fill",
    "sun.max.fill",
    "tag.fill",
    "thermometer.medium",
    "trash",
    "wrench.and.screwdriver.fill",
    "xmark",
    "xmark.circle.fill",
    "xmark.octagon.fill",
};

// How much of the image is covered, and whether every covered pixel has the tint's colour.
struct Coverage {
    // Pixels of at least half opacity (alpha 128 or more).
    int covered = 0;
    // Stays true when nothing is covered, so it has meaning only beside a nonzero `covered`.
    bool allTinted = true;
};

Coverage coverage(const QImage& image, const QColor& tint)
{
    Coverage c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor px = image.pixelColor(x, y);
            // Faint edge pixels say little about the shape and, where stored premultiplied, lose
            // colour precision, so neither result depends on them.
            if (px.alpha() < 128)
                continue;
            ++c.covered;
            // Allows for rounding in blending: with the tint (255, 169, 92), a pixel of (252, 166,
            // 92) still passes, while a red of 251 clears the flag for the whole image.
            if (std::abs(px.red() - tint.red()) > 3 || std::abs(px.green() - tint.green()) > 3 ||
                std::abs(px.blue() - tint.blue()) > 3)
                c.allTinted = false;
        }
    return c;
}

} // namespace

TEST(VexaSymbolRegistry, EveryUsedNameDrawsSomethingInTheTint)
{
    vexa::test::guiApplication();
    vexa::test::QtMessageCatcher messages;
    const QColor tint(0xFF, 0xA9, 0x5C);
    for (const char* name : usedNames) {
        SCOPED_TRACE(name);
        const QString symbol = QString::fromLatin1(name);
        ASSERT_TRUE(VexaSymbols::isKnown(symbol));
        // The path is dereferenced below, so an empty result has to end the test here, not merely
        // be noted.
        const std::optional<QString> path = VexaSymbols::filePath(symbol);
        ASSERT_TRUE(path);
        EXPECT_TRUE(QFile::exists(*path));
        // Nothing of the other platform: our own drawings or the Debian icon theme.
        EXPECT_TRUE(path->startsWith(QLatin1String(":/vexakit/symbols/")) ||
                    path->contains(QLatin1String("/icons/breeze/")))
            << path->toStdString();
        const QImage image = VexaSymbols::image(symbol, QSize(48, 48), tint);
        ASSERT_EQ(image.size(), QSize(48, 48));
        const Coverage c = coverage(image, tint);
        // Integer division makes the bound 2304 / 40 = 57, so 58 covered pixels are the least that
        // pass.
        EXPECT_GT(c.covered, 48 * 48 / 40); // a real shape, not a dot
        EXPECT_LT(c.covered, 48 * 48);      // not a filled square
        EXPECT_TRUE(c.allTinted);
    }
    // Read after the whole list, so a warning about any one name fails the test; the name trace is
    // gone by then and the message text has to tell which it was.
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST(VexaSymbolRegistry, BadgedSymbolsDifferFromTheirBase)
{
    vexa::test::guiApplication();
    // Drawn with the same size and tint as the badged images, so a difference can come only from
    // the drawing itself.
    const QImage base =
        VexaSymbols::image(QStringLiteral("externaldrive.fill"), {48, 48}, Qt::white);
    for (const char* name : {"externaldrive.fill.badge.checkmark", "externaldrive.badge.plus",
                             "externaldrive.badge.questionmark"}) {
        EXPECT_TRUE(VexaSymbols::badgePath(QString::fromLatin1(name))) << name;
        EXPECT_NE(VexaSymbols::image(QString::fromLatin1(name), {48, 48}, Qt::white), base) << name;
    }
    // A plain symbol has no badge file, so the result is empty.
    EXPECT_FALSE(VexaSymbols::badgePath(QStringLiteral("externaldrive.fill")));
}

TEST(VexaSymbolRegistry, UnknownNameDrawsNothingAndIsLoggedOnce)
{
    vexa::test::guiApplication();
    vexa::test::QtMessageCatcher messages;
    // The catcher is already in place before the first lookup of this name, so a message counts
    // whichever of the calls below writes it.
    const QString name = QStringLiteral("no.such.symbol.anywhere");
    EXPECT_FALSE(VexaSymbols::isKnown(name));
    EXPECT_FALSE(VexaSymbols::filePath(name));
    for (int i = 0; i < 3; ++i) {
        // An unknown name still gives an image of the requested size, just with nothing drawn in
        // it; repeating the call shows that the message is not.
        const QImage image = VexaSymbols::image(name, QSize(20, 10), Qt::red);
        EXPECT_EQ(image.size(), QSize(20, 10));
        EXPECT_EQ(coverage(image, Qt::red).covered, 0);
    }
    const QStringList logged = messages.messages();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(name));
}

TEST(VexaSymbolImageProvider, UrlsAndIds)
{
    vexa::test::guiApplication();
    // A QColor made from a plain RGB number is opaque, which is why the id starts its colour with
    // ff: eight digits, alpha first.
    EXPECT_EQ(VexaSymbolImageProvider::url(QStringLiteral("externaldrive.fill"), QColor(0x38E8FF))
                  .toString(),
              QStringLiteral("image://vexasymbol/externaldrive.fill?color=ff38e8ff"));
    struct Case {
        const char* id;
        const char* name;
        QColor tint;
    };
    QColor halfWhite(Qt::white);
    halfWhite.setAlpha(0x80);
    // Six digits mean an opaque colour and eight put alpha first, so 80ffffff is white at alpha
    // 0x80. An encoded # (%23) is accepted, a missing or unreadable colour falls back to black,
    // and dots and digits in a name are kept.
    const Case cases[] = {
        {"globe?color=ff0000", "globe", QColor(255, 0, 0)},
        {"globe?color=%23ff0000", "globe", QColor(255, 0, 0)},
        {"globe?color=80ffffff", "globe", halfWhite},
        {"globe", "globe", Qt::black},
        {"globe?color=nonsense", "globe", Qt::black},
        {"2.circle.fill?color=00ff00", "2.circle.fill", QColor(0, 255, 0)},
    };
    for (const Case& c : cases) {
        const auto [name, tint] = VexaSymbolImageProvider::parseId(QString::fromLatin1(c.id));
        EXPECT_EQ(name, QString::fromLatin1(c.name)) << c.id;
        EXPECT_EQ(tint, c.tint) << c.id;
    }
    VexaSymbolImageProvider provider;
    // Default-made and so invalid (-1, -1); 64 by 64 afterwards proves that the provider wrote it.
    QSize size;
    EXPECT_EQ(provider.requestImage(QStringLiteral("globe?color=ffffff"), &size, {}).size(),
              QSize(64, 64));
    EXPECT_EQ(size, QSize(64, 64));
    // One side given as 0 takes the other side's length: (0, 24) gives a 24 by 24 image.
    EXPECT_EQ(provider.requestImage(QStringLiteral("globe"), &size, QSize(0, 24)).size(),
              QSize(24, 24));
}
