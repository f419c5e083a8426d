#pragma once

#include <QString>

// The one way numbers with a fixed count of decimals become text. The result is what printf's
// "%.Nf" gives in the C locale: the decimal separator is always a dot, whatever the user's
// locale, and the value is rounded from its exact binary form, so only an exact tie (1.25,
// 1.125) goes to the even digit while 1.35, stored a hair above, goes up. NaN and infinities
// read "nan", "inf" and "-inf". Decimals are held between 0 and 100.
QString vexaFixed(double value, int decimals);

// `text` as it is laid out on lines that may wrap, with each figure kept whole with its unit and
// its label: the space between a number and the unit after it ("471 MB/s", "64 GB", "12 %",
// "40 °C", "0/0 IOPS") does not break, nor does the unit itself after a "/" (where line breaking
// would allow it), nor the space between the figure and the word just before it that names it
// ("Write 716 MB/s", "Yazma 716 MB/s", "R: 4780 MB/s"). Lines end between such groups. The
// text reads the same; only where a line may end changes.
QString vexaKeepFiguresWhole(const QString& text);
