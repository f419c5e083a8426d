#pragma once

#include "BlockDevices.h"

#ifdef VEXA_TEST_HOOKS
#include <climits>
#include <csignal>
#include <cstdlib>
#endif

namespace diskutil {

#ifdef VEXA_TEST_HOOKS
// Test hook (compiled only into test builds): an action on the loop disk backed by the file that
// the variable `setting` names stops itself (SIGSTOP) where this is called, so that a test can act
// on the disk, or on the tool, at that point. The disk is named by its backing file, never by its
// kernel name.
inline void stopForTest(const Disk& disk, const char* setting)
{
    const char* path = std::getenv(setting);
    char resolved[PATH_MAX];
    if (path && *path && disk.isLoop && ::realpath(path, resolved) && disk.backingFile == resolved)
        ::raise(SIGSTOP);
}
#endif

} // namespace diskutil
