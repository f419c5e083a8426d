#include "Utilities/VexaNumberText.h"

#include <QLocale>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct FixedCase {
    double value;
    int decimals;
    const char* expected;
};

} // namespace

// The texts printf("%.*f") gives in the C locale: an exact binary tie goes to the even digit,
// a decimal that is stored slightly above or below its tie goes the way its binary value lies.
TEST(VexaNumberTextTest, RoundsAsPrintfInTheCLocale)
{
    // A comma-decimal locale for the C library and for Qt must change nothing.
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    constexpr double inf = std::numeric_limits<double>::infinity();
    const FixedCase cases[] = {
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {12.5, 0, "12"},
        {-2.5, 0, "-2"},
        {1.25, 1, "1.2"},   // exact tie: even digit
        {1.75, 1, "1.8"},   // exact tie: even digit
        {1.35, 1, "1.4"},   // 1.350000000000000088…
        {1.15, 1, "1.1"},   // 1.149999999999999911…
        {1.125, 2, "1.12"}, // exact tie
        {1.375, 2, "1.38"}, // exact tie
        {0.125, 2, "0.12"},
        {0.0005, 3, "0.001"}, // 0.000500000000000000010…
        {999.95, 1, "1000.0"},
        {-0.04, 1, "-0.0"},
        {1e-7, 2, "0.00"},
        {1e21, 0, "1000000000000000000000"},
        {2.7, -1, "3"}, // fewer than no decimals count as none
        {std::numeric_limits<double>::max(), 2,
         "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058"
         "95586327668781715404589535143824642343213268894641827684675467035375169860499105765512"
         "82076245490090389328944075868508455133942304583236903222948165808559332123348274797826"
         "20414472316873817718091929988125040402618412485836"
         "8.00"},
        {inf, 1, "inf"},
        {-inf, 1, "-inf"},
        {std::nan(""), 2, "nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vexaFixed(c.value, c.decimals), QString::fromLatin1(c.expected))
            << c.value << " with " << c.decimals << " decimals";
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
}

// A figure stays on one line with its unit and the word that names it: no-break spaces between
// them, a word joiner after the unit's "/"; lines end only between such groups. The text reads
// the same, and words that are no unit are left alone.
TEST(VexaNumberText, FiguresAreKeptWholeWithTheirUnits)
{
    const QString nb = QStringLiteral("\u00A0");
    const QString wj = QStringLiteral("\u2060");
    const struct {
        QString text;
        QString kept;
    } cases[] = {
        {QStringLiteral("Read 1235 MB/s · Write 471 MB/s"),
         QStringLiteral("Read") + nb + QStringLiteral("1235") + nb + QStringLiteral("MB/") + wj +
             QStringLiteral("s · Write") + nb + QStringLiteral("471") + nb + QStringLiteral("MB/") +
             wj + QStringLiteral("s")},
        {QStringLiteral("Okuma 4780 MB/s · Yazma 716 MB/s"),
         QStringLiteral("Okuma") + nb + QStringLiteral("4780") + nb + QStringLiteral("MB/") + wj +
             QStringLiteral("s · Yazma") + nb + QStringLiteral("716") + nb + QStringLiteral("MB/") +
             wj + QStringLiteral("s")},
        {QStringLiteral("Okuma 12.5 GB/s, 40 °C."),
         QStringLiteral("Okuma") + nb + QStringLiteral("12.5") + nb + QStringLiteral("GB/") + wj +
             QStringLiteral("s, 40") + nb + QStringLiteral("°C.")},
        {QStringLiteral("2 harici disk güvenle çıkarıldı."),
         QStringLiteral("2") + nb + QStringLiteral("harici disk güvenle çıkarıldı.")},
        // A label ending in ":" and a pair of figures with one unit.
        {QStringLiteral("R: 4780 MB/s · 4K: 22197/20450 IOPS"),
         QStringLiteral("R:") + nb + QStringLiteral("4780") + nb + QStringLiteral("MB/") + wj +
             QStringLiteral("s · 4K:") + nb + QStringLiteral("22197/20450") + nb +
             QStringLiteral("IOPS")},
        {QStringLiteral("Ejected 2 (A, B); ISO / USB, disk4 at 4K: 0/0 IOPS"),
         QStringLiteral("Ejected 2 (A, B); ISO / USB, disk4 at 4K:") + nb + QStringLiteral("0/0") +
             nb + QStringLiteral("IOPS")},
        // No label where the word before the figure is no word of its own.
        {QStringLiteral("disk4 at (/dev/sdb) 0/0 IOPS"),
         QStringLiteral("disk4 at (/dev/sdb) 0/0") + nb + QStringLiteral("IOPS")},
        {QStringLiteral("no figures here"), QStringLiteral("no figures here")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vexaKeepFiguresWhole(c.text), c.kept) << c.text.toStdString();
}
