#include "MountFolders.h"

#include "ActionResults.h"
#include "ProcessVisibility.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskutil {

namespace {

const char* const kMediaDir = "/media";

// `name` as one folder name that is not hidden: '/' and control characters become '_', blanks
// at the ends go, and so does a leading '.'; empty when nothing is left.
std::string safeFolderName(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += (c == '/' || (unsigned char)c < 0x20 || c == 0x7f) ? '_' : c;
    out = trim(out);
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    return out;
}

// The folder a volume is mounted on, as UDisks2 names a user's: the file system's label, else
// its UUID, else "disk". Never the identifier, which a person does not know and which changes
// with every attach.
std::string mountFolderName(const Volume& volume)
{
    for (const std::string& name : {volume.facts.label, volume.facts.uuid})
        if (std::string safe = safeFolderName(name); !safe.empty())
            return safe;
    return "disk";
}

bool isEmptyDir(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    bool empty = true;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

} // namespace

std::string makeMountPoint(const Volume& volume, ActionResult* refusal)
{
    ::mkdir(kMediaDir, 0755);
    const std::string base = std::string(kMediaDir) + "/" + mountFolderName(volume);
    for (int n = 0; n < 1000; ++n) {
        const std::string path = n == 0 ? base : base + " " + std::to_string(n);
        if (::mkdir(path.c_str(), 0755) == 0)
            return path;
        if (errno != EEXIST) {
            *refusal = refuse("cannot-create", {path, errnoText(errno)});
            return {};
        }
        // An empty folder that nothing is mounted on may be reused.
        bool mounted = false;
        for (const MountEntry& m : readMountInfo())
            mounted = mounted || m.mountPoint == path;
        if (!mounted && isEmptyDir(path))
            return path;
    }
    *refusal = refuse("no-free-folder", {});
    return {};
}

void removeMountPoint(const std::string& path)
{
    if (path.compare(0, std::strlen(kMediaDir) + 1, std::string(kMediaDir) + "/") != 0)
        return;
    if (!vexa::processes::seesEveryProcess())
        return;
    // Only an empty folder goes. Right after the unmount the kernel may still report the
    // folder busy for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::rmdir(path.c_str()) == 0 || errno != EBUSY)
            return;
        ::usleep(20000);
    }
}

} // namespace diskutil
