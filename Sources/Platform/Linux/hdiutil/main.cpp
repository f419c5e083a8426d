// hdiutil for Linux.
//
//   create -size <N>g -fs <APFS|Case-sensitive APFS> -volname <name> -type <SPARSEBUNDLE|UDRW>
//          -encryption <AES-256|AES-128> -stdinpass [-puppetstrings] <path>
//   attach [-stdinpass] <path>
//   verify <path>
//   compact [-stdinpass] <path>
//   convert <source> -format <UDZO|UDTO|UDRW|UDSP> -o <destination>
//
// Exit status: 0 done, 1 failed, 2 a wrong argument list; a compaction that could not look into
// an encrypted image says why with 3 (its password is needed) or 4 (no device-mapper), and an
// attach of an encrypted image that this kernel cannot open with 4 too.
//
// Vaults are LUKS2 container files. "SPARSEBUNDLE" is a sparse file, "UDRW" a fully allocated
// one. "Case-sensitive APFS" becomes ext4, "APFS" (case-insensitive) ext4 with case folding.
//
// Attaching an encrypted vault needs device-mapper. A user who is not root attaches through
// UDisks2 (udisks-helper, where polkit decides) and gets vaults made the offline way. The
// password arrives on standard input up to a NUL byte and goes on to cryptsetup (or UDisks2)
// the same way: never in an argument, the environment or a file.
//
// Each command lives in a file of its own (Create.cpp, Attach.cpp, ...); what they share is in
// Tool.h.
#include "Tool.h"

#include "DiskToolReasons.h"

#include <csignal>
#include <string>

namespace {

int run(const std::string& verb, const hdiutil::Arguments& args)
{
    if (verb == "create")
        return hdiutil::createCommand(args);
    if (verb == "attach")
        return hdiutil::attachCommand(args);
    if (verb == "verify")
        return hdiutil::verifyCommand(args);
    if (verb == "compact")
        return hdiutil::compactCommand(args);
    if (verb == "convert")
        return hdiutil::convertCommand(args);
    return hdiutil::usage();
}

} // namespace

int main(int argc, char** argv)
{
    // A tool that exits early must not kill us through a closed pipe.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return hdiutil::usage();
    const std::string verb = argv[1];
    const hdiutil::Arguments args(argv + 2, argv + argc);
    try {
        return run(verb, args);
    } catch (const vexa::bounded::CannotAsk& failure) {
        // The loop devices could not be asked for at all: said, never taken for none.
        return hdiutil::fail(vexa::reasons::english({vexa::reasons::cannotAsk(failure.error)}));
    }
}
