#include "Design/Components/VexaToastTiming.h"

#include "Utilities/VexaGraphemeCount.h"

#include <algorithm>

namespace VexaToastTiming {

namespace {
constexpr qint64 noticeMs = 1000;
constexpr qint64 msPerCharacter = 65;
} // namespace

int shownMs(const QString& message)
{
    // Characters as a reader sees them: a letter with its accents is one.
    const qint64 reading = noticeMs + msPerCharacter * vexaGraphemeCount(message);
    return int(std::clamp<qint64>(reading, shortestMs, longestMs));
}

} // namespace VexaToastTiming
