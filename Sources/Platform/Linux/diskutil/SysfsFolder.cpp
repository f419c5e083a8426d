/*
 * Reads paths below one folder, kept open for each thread, through its descriptor, and other paths
 * through the ordinary calls. useFolder sets the folder first; openFile and exists then compare
 * path text with it. The number readers give a fallback or zero when the text does not parse.
 */
#include "SysfsFolder.h"

#include "BlockDevices.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskutil {

namespace {

// The name of `path` relative to the open folder, or null when it lies elsewhere.
const char* inOpenFolder(const std::string& path)
{
    const OpenFolder& folder = openFolder();
    // With /a/sda open, /a/sda1/dev fails the slash check and /a/sda itself the length check.
    if (folder.fd < 0 || path.size() <= folder.path.size() + 1 ||
        path.compare(0, folder.path.size(), folder.path) != 0 || path[folder.path.size()] != '/')
        return nullptr;
    // Points into the caller's string, so it is valid only while that lives unchanged.
    return path.c_str() + folder.path.size() + 1;
}

} // namespace

OpenFolder& openFolder()
{
    static thread_local OpenFolder folder;
    return folder;
}

void useFolder(const std::string& path)
{
    OpenFolder& folder = openFolder();
    if (folder.fd >= 0)
        ::close(folder.fd);
    folder.fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // After a failed open the path is empty and later calls use full paths.
    folder.path = folder.fd >= 0 ? path : std::string();
}

int openFile(const std::string& path, int flags)
{
    if (const char* name = inOpenFolder(path))
        return ::openat(openFolder().fd, name, flags);
    return ::open(path.c_str(), flags);
}

bool exists(const std::string& path)
{
    struct stat st;
    if (const char* name = inOpenFolder(path))
        return ::fstatat(openFolder().fd, name, &st, 0) == 0;
    return ::stat(path.c_str(), &st) == 0;
}

uint64_t numberIn(const std::string& fileText, uint64_t fallback)
{
    const std::string text = trim(fileText);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Trailing text, as in 12kB, gives the fallback, not 12.
    return (end && *end == '\0') ? value : fallback;
}

uint64_t readNumber(const std::string& path, uint64_t fallback)
{
    return numberIn(readTextFile(path), fallback);
}

dev_t readDevNumber(const std::string& sysDir)
{
    const std::string text = trim(readTextFile(sysDir + "/dev"));
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2)
        return 0;
    return makedev(major, minor);
}

} // namespace diskutil
