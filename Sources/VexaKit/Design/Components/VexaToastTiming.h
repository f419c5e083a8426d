#pragma once

#include <QString>

// How long a toast banner stays on screen: long enough to read its message at an unhurried
// pace (a second to notice it, then about fifteen characters a second), never shorter than a
// short message's 3.6 s and never longer than 20 s.
namespace VexaToastTiming {

inline constexpr int shortestMs = 3600;
inline constexpr int longestMs = 20000;

int shownMs(const QString& message);

} // namespace VexaToastTiming
