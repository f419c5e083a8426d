#include "UDisksClient.h"

#include "Actions.h"
#include "UDisksHelper.h"

namespace diskutil::udisks {

namespace {

// UDisks2 is reached through udisks-helper next to this tool: it speaks D-Bus (and so needs
// Qt) and lets the desktop's own authentication agent ask, never a terminal. Keeping it a
// separate program keeps D-Bus and Qt out of every scan's start-up.
Reply call(const std::vector<std::string>& args)
{
    const vexa::udisks::HelperResult r = vexa::udisks::runHelper(args);
    if (r.status != 0) {
        const std::string reason = firstLine(r.err);
        return {false, reason.empty() ? "udisks-helper failed" : reason};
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
    return call({"mount", node(kname)});
}

Reply unmount(const std::string& kname)
{
    return call({"unmount", node(kname)});
}

Reply deleteLoop(const std::string& kname)
{
    return call({"loop-delete", node(kname)});
}

Reply ejectDrive(const std::string& kname)
{
    return call({"power-off", node(kname)});
}

} // namespace diskutil::udisks
