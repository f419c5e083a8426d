// Flashes one image onto one disk the way the app's flasher does, for the tests that run it as
// a normal user in the UDisks2 + polkit test bed:
//
//   vexa-test-flash-as-user <disk tool> <writer> <image> <whole-disk node>
//
// It scans the disks with the disk tool, takes the record whose node is the given one, and
// hands image and record to the flash engine with the given writer. Prints "written" and exits
// 0, or prints the one line the person would read and exits 1 (2: the disk tool lists no such
// disk).
#include "Engine/DiskDiscoveryEngine.h"
#include "Engine/ImageFlashEngine.h"
#include "Utilities/VexaError.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr,
                     "usage: vexa-test-flash-as-user <disk tool> <writer> <image> <node>\n");
        return 2;
    }
    ImageFlashEngine::Tools tools;
    tools.diskutil = args[1];
    tools.writer = args[2];
    const ImageFlashEngine engine(tools);
    try {
        const QList<PhysicalDiskInfo> disks = DiskDiscoveryEngine(tools.diskutil).scanAllDisks();
        const auto target = std::find_if(disks.cbegin(), disks.cend(), [&](const auto& disk) {
            return engine.deviceNode(disk.id) == args[4];
        });
        if (target == disks.cend()) {
            std::fprintf(stderr, "the disk tool lists no disk at %s\n", qPrintable(args[4]));
            return 2;
        }
        engine.flashImage(engine.inspectImage(args[3], std::nullopt), *target, false);
    } catch (const VexaError& e) {
        std::fprintf(stderr, "%s\n", e.localizedDescription().toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("written\n");
    return 0;
}
