#pragma once

#include <QLibraryInfo>
#include <QVersionNumber>

// Whether the app runs on Qt 6.4, the release whose inner workings (how its Wayland plugin keeps
// a window's buffers, which keys it drops) the app's work-arounds for them were written against.
// Another release may do the same work itself or keep its buffers otherwise, and a work-around
// would then do harm (release a buffer still in use, type a key twice): they are left out there.
inline bool diskRunsOnQt64()
{
    const QVersionNumber version = QLibraryInfo::version();
    return version.majorVersion() == 6 && version.minorVersion() == 4;
}
