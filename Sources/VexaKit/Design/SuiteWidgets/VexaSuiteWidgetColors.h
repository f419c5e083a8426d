#pragma once

#include <QColor>

// The colours of the suite widgets: the shared glass tokens they use and their own fixed tints.
namespace VexaSuiteWidgetColors {

// Glass tokens.
QColor surface1();
QColor surface2();
QColor textPrimary();
QColor textSecondary();
QColor textMuted();
QColor success();
QColor warning();
QColor danger();

// Fixed tints: the memory app's violet (the violet accent), the monitor's cyan (the cyan
// accent), the process manager's rose and the sparse disk's mint.
QColor violet();
QColor cyan();
QColor rose();
QColor mint();

// Plain white, for glyphs on an emphasised fill.
QColor white();
// `color` with its opacity multiplied by `opacity`.
QColor withOpacity(const QColor& color, double opacity);

} // namespace VexaSuiteWidgetColors
