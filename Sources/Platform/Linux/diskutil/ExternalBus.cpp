#include "ExternalBus.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace diskutil {

namespace {

// The first line of a small file (a sysfs attribute); empty when it cannot be read. Read
// without a stream: a C++ stream would set up the runtime's locales first, at each start.
std::string firstLineOf(const std::string& path)
{
    std::string line;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', size_t(n)));
        line.append(buffer, end ? size_t(end - buffer) : size_t(n));
        if (end)
            break;
    }
    ::close(fd);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// A PCI device's folder is named after its address: 0000:3b:00.0.
bool isPciAddress(const std::string& name)
{
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11})
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// A Thunderbolt/USB4 router other than the machine's own host routers (named N-0) is
// connected and authorized: a device whose PCIe tunnel may carry the disk.
bool thunderboltDeviceConnected(const std::string& sysRoot)
{
    const std::string dir = sysRoot + "/bus/thunderbolt/devices";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        const size_t dash = name.find('-');
        // Routers are N-R (R: the route); domains, retimers (N-R:P.I) and the XDomain
        // peers (N-R.I) are not.
        if (dash == std::string::npos || dash == 0 || name.find_first_of(":.") != std::string::npos)
            continue;
        if (name.substr(dash + 1) == "0")
            continue;
        if (firstLineOf(dir + "/" + name + "/authorized") != "0") {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

} // namespace

ExternalLink externalLinkOf(const std::string& devicePath, const std::string& sysRoot)
{
    const std::string devices = sysRoot + "/devices/";
    if (devicePath.compare(0, devices.size(), devices) != 0)
        return ExternalLink::none;
    // From the disk up to the root complex: the first PCI device marked removable.
    std::string path = devicePath;
    bool external = false;
    while (path.size() > devices.size()) {
        const size_t slash = path.rfind('/');
        const std::string name = path.substr(slash + 1);
        if (isPciAddress(name) && firstLineOf(path + "/removable") == "removable") {
            external = true;
            break;
        }
        path.erase(slash);
    }
    if (!external)
        return ExternalLink::none;
    return thunderboltDeviceConnected(sysRoot) ? ExternalLink::thunderbolt
                                               : ExternalLink::pciExternal;
}

} // namespace diskutil
