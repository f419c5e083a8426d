#pragma once

#include <QColor>

// The suite widgets' own tints, beside the glass tokens they share with every view.
namespace VexaSuiteWidgetColors {

// The memory app's violet (the value of the violet accent).
QColor violet();
// The system monitor's cyan (the value of the cyan accent).
QColor cyan();
// The process manager's rose, a little apart from the danger token.
QColor rose();
// The sparse disk's mint.
QColor mint();

// Plain white, for glyphs on an emphasised fill.
QColor white();
// `color` with its opacity multiplied by `opacity`.
QColor withOpacity(const QColor& color, double opacity);

} // namespace VexaSuiteWidgetColors
