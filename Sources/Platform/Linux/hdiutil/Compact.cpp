#include "Tool.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace hdiutil {

namespace {

// Gives back the space an image's file no longer uses. A plain image: its runs of zeros become
// holes. An encrypted vault holds no zeros (ciphertext never is): the space its file system has
// freed is found by opening the container with discards allowed and trimming the file system,
// so the discards go through the encryption layer and the loop device as holes in the file; that
// needs device-mapper and the password. Without them nothing can be reclaimed, which is said
// plainly. An attached image is refused: its blocks may change while they are looked at.
int compact(const std::string& path, bool stdinpass = false)
{
    struct stat before {};
    if (lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return fail(path + ": not an image file");
    const auto users =
        run({"/usr/sbin/losetup", "--associated", path}, std::nullopt, Output::capture);
    if (users.status != 0)
        return fail(path + ": cannot tell whether the image is attached");
    if (!trim(users.out).empty())
        return fail(path + ": the image is attached; detach it before compacting");

    if (isLuks(path)) {
        const std::string nothing = "Nothing could be reclaimed from " + path + ": ";
        if (!kernelHasDeviceMapper()) {
            std::printf("%sit is encrypted, and this kernel has no device-mapper (dm-crypt) to "
                        "open it and pass the space its file system freed through the "
                        "encryption.\n",
                        nothing.c_str());
            return 0;
        }
        if (!stdinpass) {
            std::printf("%sit is encrypted, and the space its file system freed can only be "
                        "found with its password (-stdinpass).\n",
                        nothing.c_str());
            return 0;
        }
        if (geteuid() != 0)
            return fail("compacting an encrypted image needs administrator rights");
        const std::optional<std::string> password = readPassword();
        if (!password)
            return fail("the password is too long");
        if (password->empty())
            return fail("this image is encrypted: a password is needed (-stdinpass)");
        auto loop =
            run({"/usr/sbin/losetup", "--find", "--show", path}, std::nullopt, Output::capture);
        if (loop.status != 0)
            return fail("cannot attach a loop device");
        const std::string loopDev = trim(loop.out);
        const std::string mapName = "vexavault-compact-" + std::to_string(getpid());
        char point[] = "/tmp/vexadisk-compact-XXXXXX";
        bool opened = false, mounted = false, made = false;
        const auto undo = [&] {
            if (mounted)
                run({"/usr/bin/umount", point});
            if (made)
                rmdir(point);
            if (opened)
                run({"/usr/sbin/cryptsetup", "close", mapName});
            run({"/usr/sbin/losetup", "-d", loopDev});
        };
        opened = run({"/usr/sbin/cryptsetup", "open", "--type", "luks", "--allow-discards",
                      "--key-file", "-", loopDev, mapName},
                     *password)
                     .status == 0;
        if (!opened) {
            undo();
            return fail("cannot open the encrypted image (wrong password?)");
        }
        made = mkdtemp(point) != nullptr;
        mounted = made && run({"/usr/bin/mount", "/dev/mapper/" + mapName, point}).status == 0;
        const bool trimmed = mounted && run({"/usr/sbin/fstrim", point}).status == 0;
        undo();
        if (!trimmed)
            return fail(path + ": cannot trim the file system inside the image");
    }

    if (run({"/usr/bin/fallocate", "--dig-holes", path}).status != 0)
        return fail(path + ": cannot compact this image");
    struct stat after {};
    stat(path.c_str(), &after);
    const long long reclaimed = (before.st_blocks - after.st_blocks) * 512LL;
    std::printf("Reclaimed %lld bytes out of %lld bytes.\n", reclaimed > 0 ? reclaimed : 0,
                static_cast<long long>(before.st_blocks) * 512LL);
    return 0;
}

} // namespace

int compactCommand(const Arguments& args)
{
    if (args.size() == 2 && args[0] == "-stdinpass")
        return compact(args[1], true);
    if (args.size() == 1)
        return compact(args[0]);
    return usage();
}

} // namespace hdiutil
