#pragma once

#include <QColor>

// The shared colours of the glass look laid over a palette's background: white surfaces and
// borders at fixed opacities, three text shades, three status colours and two accents. Each is
// built once, on first use (thread-safe), and shared.
namespace VexaGlassTokens {

const QColor& surface1();
const QColor& surface2();
const QColor& surface3();
const QColor& borderSubtle();
const QColor& borderStrong();
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textMuted();
const QColor& success();
const QColor& warning();
const QColor& danger();
const QColor& accentViolet();
const QColor& accentCyan();

} // namespace VexaGlassTokens
