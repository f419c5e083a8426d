#include "UDisksClient.h"

#include "Actions.h"
#include "UDisksHelper.h"

namespace diskutil::udisks {

namespace {

// UDisks2 is reached through udisks-helper next to this tool: it speaks D-Bus (and so needs
// Qt) and lets the desktop's own authentication agent ask, never a terminal. Keeping it a
// separate program keeps D-Bus and Qt out of every scan's start-up.
Reply call(const std::vector<std::string>& args, const std::function<void()>& whileWaiting = {})
{
    const vexa::udisks::HelperResult r = vexa::udisks::runHelper(args, {}, whileWaiting);
    if (r.status != 0) {
        const std::string reason = firstLine(r.err);
        return {false, reason.empty() ? "udisks-helper failed" : reason,
                r.status == vexa::udisks::kHelperExitBusy};
    }
    return {true, firstLine(r.out)};
}

std::string node(const std::string& kname)
{
    return "/dev/" + kname;
}

// The disk sequence number in a disk or volume identifier (disk12, disk12s3 -> 12); empty for
// any other name.
std::string sequenceOf(const std::string& id)
{
    if (id.size() <= 4 || id.compare(0, 4, "disk") != 0)
        return {};
    const std::string number = id.substr(4, id.find('s', 4) - 4);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return {};
    return number;
}

std::vector<std::string> withSequence(std::vector<std::string> args, const std::string& id)
{
    const std::string seq = sequenceOf(id);
    if (!seq.empty())
        args.push_back(seq);
    return args;
}

} // namespace

Reply mount(const std::string& kname, bool readOnly)
{
    std::vector<std::string> args{"mount", node(kname)};
    if (readOnly)
        args.push_back("-readonly");
    return call(args);
}

Reply unmount(const std::string& kname, const std::string& id,
              const std::function<void()>& whileWaiting)
{
    return call(withSequence({"unmount", node(kname)}, id), whileWaiting);
}

Reply deleteLoop(const std::string& kname, const std::string& id)
{
    return call(withSequence({"loop-delete", node(kname)}, id));
}

Reply ejectDrive(const std::string& kname)
{
    return call({"power-off", node(kname)});
}

} // namespace diskutil::udisks
