#pragma once

// Whether the running kernel offers device-mapper (cryptsetup opens a container through it).
// Header only, plain C++.

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace vexa {

inline bool kernelHasDeviceMapper()
{
    // A modular device-mapper shows in /proc/misc only once loaded; cryptsetup loads it when
    // the running kernel has the module (a control node alone proves nothing: packages make it
    // on kernels without device-mapper too).
    struct utsname kernel;
    if (::uname(&kernel) == 0) {
        const std::string dir =
            std::string("/lib/modules/") + kernel.release + "/kernel/drivers/md/dm-mod.ko";
        for (const char* suffix : {"", ".xz", ".zst", ".gz"})
            if (::access((dir + suffix).c_str(), F_OK) == 0)
                return true;
    }
    std::FILE* f = std::fopen("/proc/misc", "r");
    if (!f)
        return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, "device-mapper"))
            found = true;
    std::fclose(f);
    return found;
}

} // namespace vexa
