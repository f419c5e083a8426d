#pragma once

#include <QString>

// Short texts for byte counts, transfer rates and durations. Units are decimal (1 KB = 1000
// bytes) and the decimal separator is always a dot, whatever the user's locale.
namespace VexaByteFormatter {

// "999 B", "1.5 MB", "2.50 GB", "1.00 TB"; negative counts give "0 B".
QString format(qint64 bytes);
// "999 B/s", "1.2 MB/s", "3.40 GB/s"; negative or NaN rates count as 0.
QString formatRate(double bytesPerSecond);
// Rounded to whole seconds: "MM:SS" below an hour, else "H:MM:SS" (hours not capped).
QString formatDuration(double seconds);
// How much smaller `optimized` is than `original`, in percent (negative when larger);
// 0 when `original` is 0 or less.
double savingsPercent(qint64 original, qint64 optimized);
// The text as a quoted spreadsheet field that a spreadsheet never reads as a formula.
QString csvSafeField(const QString& text);

} // namespace VexaByteFormatter
