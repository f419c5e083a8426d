/*
 * Checks an image without changing it, choosing the check by content. A LUKS container is tested
 * first and only its header is examined, since no password is taken; otherwise the file system
 * type picks the checker.
 */
#include "Tool.h"

#include <cstdio>

namespace hdiutil {

namespace {

int verify(const std::string& path)
{
    if (isLuks(path)) {
        // Captured to keep the dump out of our output; only its status matters.
        auto dump = run({"/usr/sbin/cryptsetup", "luksDump", path}, std::nullopt, Output::capture);
        if (dump.status != 0)
            return fail(path + ": the encryption header is damaged");
        std::printf("%s: encryption header is valid\n", path.c_str());
        return 0;
    }
    auto probe = run({"/usr/sbin/blkid", "-p", "-o", "value", "-s", "TYPE", path}, std::nullopt,
                     Output::capture);
    // blkid ends its value with a newline, which would defeat the comparisons below.
    const std::string type = trim(probe.out);
    RunResult check;
    // -n answers no to every repair, and -f checks even a file system marked clean.
    if (type == "ext2" || type == "ext3" || type == "ext4")
        check = run({"/usr/sbin/e2fsck", "-n", "-f", path});
    else if (type == "exfat")
        check = run({"/usr/sbin/fsck.exfat", "-n", path});
    else
        return fail(path + ": verify is not supported for this image (no whole-image file system "
                           "that can be checked)");
    if (check.status != 0)
        return fail(path + ": the file system check found errors");
    std::printf("%s: %s file system is valid\n", path.c_str(), type.c_str());
    return 0;
}

} // namespace

int verifyCommand(const Arguments& args)
{
    if (args.size() == 1)
        return verify(args[0]);
    return usage();
}

} // namespace hdiutil
