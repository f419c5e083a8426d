#pragma once

// Reading a disk's many small files in sysfs: its folder kept open (one for each thread), and
// the numbers the files hold.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace diskutil {

// A disk's facts are many small files in one sysfs folder, deep below /sys/devices. With the
// folder open, files in and below it are opened relative to it, which spares the kernel a walk
// over the whole path for each of them.
struct OpenFolder {
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    std::string path;
    int fd = -1;
};

// This thread's open folder.
OpenFolder& openFolder();
// Opens `path` as the folder files are read from (none when it cannot be opened).
void useFolder(const std::string& path);

// open(2) and whether a file exists, relative to the open folder for a path in or below it.
int openFile(const std::string& path, int flags);
bool exists(const std::string& path);

// The number a sysfs file holds (its text); `fallback` when it holds none.
uint64_t numberIn(const std::string& fileText, uint64_t fallback = 0);
uint64_t readNumber(const std::string& path, uint64_t fallback = 0);
dev_t readDevNumber(const std::string& sysDir);

} // namespace diskutil
