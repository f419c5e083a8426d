#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <ftw.h>

namespace vexa::test {

// A temporary folder whose tests name files by any bytes: removed at the end with all it holds,
// also names that are no UTF-8, which QTemporaryDir's own removal cannot name.
class AnyNamesTemporaryDir : public QTemporaryDir {
public:
    AnyNamesTemporaryDir() { setAutoRemove(false); }
    ~AnyNamesTemporaryDir()
    {
        if (!isValid())
            return;
        // Deepest first, never into another file system, by the names' own bytes.
        ::nftw(
            QFile::encodeName(path()).constData(),
            [](const char* name, const struct stat*, int, struct FTW*) {
                std::remove(name);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    }
    AnyNamesTemporaryDir(const AnyNamesTemporaryDir&) = delete;
    AnyNamesTemporaryDir& operator=(const AnyNamesTemporaryDir&) = delete;
};

} // namespace vexa::test
