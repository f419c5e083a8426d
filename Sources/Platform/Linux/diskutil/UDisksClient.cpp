#include "UDisksClient.h"

#include "Actions.h"

#include <unistd.h>

namespace diskutil::udisks {

namespace {

// UDisks2's own command-line client speaks to the daemon on the system bus; polkit decides and
// may ask the user. Going through it keeps the D-Bus libraries out of every scan's start-up.
const char* const kClient = "/usr/bin/udisksctl";

Reply call(const std::vector<std::string>& args)
{
    if (::access(kClient, X_OK) != 0)
        return {false, "UDisks2 is not available (udisksctl is missing); run as root instead"};
    ProgramResult r = runProgram(kClient, args);
    if (r.status != 0) {
        std::string reason = firstLine(r.err);
        if (reason.empty())
            reason = firstLine(r.out);
        return {false, reason.empty() ? "udisksctl failed" : reason};
    }
    return {true, firstLine(r.out)};
}

std::string node(const std::string& kname)
{
    return "/dev/" + kname;
}

} // namespace

Reply mount(const std::string& kname)
{
    return call({"mount", "-b", node(kname)});
}

Reply unmount(const std::string& kname)
{
    return call({"unmount", "-b", node(kname)});
}

Reply deleteLoop(const std::string& kname)
{
    return call({"loop-delete", "-b", node(kname)});
}

Reply ejectDrive(const std::string& kname)
{
    return call({"power-off", "-b", node(kname)});
}

} // namespace diskutil::udisks
