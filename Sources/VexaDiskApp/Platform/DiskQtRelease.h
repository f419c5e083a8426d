#pragma once

#include <QLatin1StringView>
#include <QtGlobal>

// The Qt release whose inner workings (how its Wayland plugin keeps a window's buffers, which
// keys it drops, where a window keeps its own visible flag) the app's work-arounds for them
// were checked against.
inline constexpr QLatin1StringView kDiskCheckedQtRelease{"6.4.2"};

// Whether the work-arounds may run: the app was built against the checked release and runs on
// that very release. Another release, a patch release too, may do the same work itself or lay
// out its inner state otherwise, and a work-around would then do harm (release a buffer still in
// use, type a key twice, write over another field): they are left out there. The Debian package
// pins the build's release (its private ABI), so a Qt upgrade that would end this is refused
// rather than met here; a build run on another Qt all the same gets no work-arounds.
inline bool diskQtReleaseIsChecked(QLatin1StringView builtWith, QLatin1StringView runningOn)
{
    return builtWith == kDiskCheckedQtRelease && runningOn == builtWith;
}

inline bool diskRunsOnCheckedQt()
{
    return diskQtReleaseIsChecked(QLatin1StringView(QT_VERSION_STR), QLatin1StringView(qVersion()));
}
