// Draws every app emblem onto one PNG contact sheet: white glass on a dark tile and the flat
// tone on a light tile, with the case number and raw value under each.
#include "Design/Emblems/VexaAppIdentity.h"
#include "Design/Emblems/VexaEmblemRenderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>
#include <cstdio>

// Lays the emblems out in a grid ten tiles wide, each tile holding two renderings side by side
// above one label line. The arguments are checked before the sheet is allocated, since its size
// follows from the cell size and the emblem count. Exit status is 2 for bad arguments and 1 when
// the PNG cannot be saved.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vexa-emblems-sheet OUTPUT.png [PIXELS]\n");
        return 2;
    }
    // Text that is no number becomes 0 here, so the range check below refuses it too.
    const int cell = args.size() > 2 ? args[2].toInt() : 128;
    if (cell < 16 || cell > 1024) {
        std::fprintf(stderr, "PIXELS must lie within 16...1024\n");
        return 2;
    }
    const int columns = 10;
    // Rounds up so a partly filled last row still gets space: 41 emblems would need (41 + 9) / 10
    // = 5 rows.
    const int rows = (VexaAppIdentities::count + columns - 1) / columns;
    const int label = 18;
    // The 12 is three 4-pixel gaps: left, between and right. A cell of 128 gives tiles of 268 by
    // 154.
    const int tileW = cell * 2 + 12, tileH = cell + label + 8;
    QImage sheet(columns * tileW, rows * tileH, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x2A, 0x2F, 0x3A));

    const VexaEmblemTone flat =
        VexaEmblemTone::flatLight(QColor(0x1F, 0x5F, 0xD1), QColor(0xF2, 0x8C, 0x28));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    for (VexaAppIdentity identity : allCases<VexaAppIdentity>()) {
        const int n = VexaAppIdentities::number(identity);
        // The number, not the loop order, sets the place, counting from 0: 23 lands in column 3,
        // row 2.
        const int x = (n % columns) * tileW, y = (n / columns) * tileH;
        p.fillRect(QRect(x + 4, y + 4, cell, cell), QColor(0x3C, 0x4A, 0x66));
        p.drawImage(QPoint(x + 4, y + 4),
                    detail::renderEmblemBitmap(identity, cell, VexaEmblemTone::whiteGlass()));
        p.fillRect(QRect(x + 8 + cell, y + 4, cell, cell), QColor(0xF7, 0xF8, 0xFA));
        p.drawImage(QPoint(x + 8 + cell, y + 4), detail::renderEmblemBitmap(identity, cell, flat));
        p.setPen(QColor(0xE6, 0xE9, 0xEF));
        p.drawText(QRect(x + 4, y + cell + 6, tileW - 8, label), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(n) + QLatin1Char(' ') + VexaAppIdentities::caseName(identity));
    }
    p.end();
    if (!sheet.save(args[1], "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    QTextStream(stdout) << args[1] << '\n';
    return 0;
}
