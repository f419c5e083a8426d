// Which disks on a PCI path count as external, on fake sysfs trees shaped as the kernel lays
// out a laptop with a Thunderbolt/USB4 port: a root port marked external-facing, the
// enclosure's switch and NVMe drive below it, and an internal NVMe drive beside it.

#include "ExternalBus.h"
#include "VexaFakeSysfs.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using diskutil::ExternalLink;
using vexa::test::FakeSysfs;

namespace {

// Paths here are relative to the fake sysfs root. This drive hangs off root port 1d.0, a sibling
// of 1c.4, so a mark on kPort is on none of its ancestors and must not affect it.
const QString kInternalNvme = u"devices/pci0000:00/0000:00:1d.0/0000:3c:00.0/nvme/nvme0/nvme0n1"_s;
const QString kPort = u"devices/pci0000:00/0000:00:1c.4"_s;
// Built from kPort so that a mark on the port lies on an ancestor of this disk. Initialization
// follows definition order within the file, so kPort has to stay above.
const QString kEnclosureNvme =
    kPort + u"/0000:05:00.0/0000:06:01.0/0000:07:00.0/nvme/nvme1/nvme1n1"_s;
// The ata, host and target levels are not PCI functions, so the marked ancestor 0000:02:00.0 is
// found only by climbing past them.
const QString kExpressSata = u"devices/pci0000:00/0000:00:1c.0/0000:02:00.0/ata3/host2/"
                             "target2:0:0/2:0:0:0/block/sdc"_s;

} // namespace

// Two inputs decide each result. "removable" on a PCI ancestor makes the disk external; an
// authorized router other than host router 0-0 then turns pciExternal into thunderbolt. Router 0-1
// with "1" but no removable mark still gives none, and 0-0:1.1 does not count as a connected
// router.
TEST(ExternalBus, RemovablePciAncestorsAndThunderboltRouters)
{
    const struct {
        const char* kind;
        // Attribute path and content, written on top of the bare disk paths.
        QList<QPair<QString, QByteArray>> files;
        QString disk;
        ExternalLink expected;
    } cases[] = {
        {"internal drive: its bridge is fixed",
         {{kPort + u"/removable"_s, "removable"},
          {u"devices/pci0000:00/0000:00:1d.0/removable"_s, "fixed"}},
         kInternalNvme,
         ExternalLink::none},
        {"enclosure behind the Thunderbolt port while a router is connected",
         {{kPort + u"/removable"_s, "removable"},
          {u"bus/thunderbolt/devices/0-0/authorized"_s, "1"},
          {u"bus/thunderbolt/devices/0-1/authorized"_s, "1"}},
         kEnclosureNvme,
         ExternalLink::thunderbolt},
        {"the same port with only the host router: external, not called Thunderbolt",
         {{kPort + u"/removable"_s, "removable"},
          {u"bus/thunderbolt/devices/0-0/authorized"_s, "1"},
          {u"bus/thunderbolt/devices/0-0:1.1/authorized"_s, "1"}},
         kEnclosureNvme,
         ExternalLink::pciExternal},
        {"a router that is not authorized carries no tunnel",
         {{kPort + u"/removable"_s, "removable"},
          {u"bus/thunderbolt/devices/0-1/authorized"_s, "0"}},
         kEnclosureNvme,
         ExternalLink::pciExternal},
        {"the mark on a device deeper in the enclosure counts too",
         {{kPort + u"/0000:05:00.0/0000:06:01.0/removable"_s, "removable"}},
         kEnclosureNvme,
         ExternalLink::pciExternal},
        {"SATA card in an external slot",
         {{u"devices/pci0000:00/0000:00:1c.0/0000:02:00.0/removable"_s, "removable"}},
         kExpressSata,
         ExternalLink::pciExternal},
        {"old kernels without the attribute: internal",
         {{u"bus/thunderbolt/devices/0-1/authorized"_s, "1"}},
         kEnclosureNvme,
         ExternalLink::none},
        {"\"unknown\" is not removable",
         {{kPort + u"/removable"_s, "unknown"}},
         kEnclosureNvme,
         ExternalLink::none},
    };
    for (const auto& c : cases) {
        // Each case gets its own tree, so its marks cannot reach the next one. All three disks are
        // present whichever is queried.
        const FakeSysfs sys({kInternalNvme, kEnclosureNvme, kExpressSata}, c.files);
        // Passing the root keeps the Thunderbolt lookup inside the fake tree. EXPECT lets later
        // rows run after a mismatch, and kind names the failing row.
        EXPECT_EQ(diskutil::externalLinkOf(sys.path(c.disk), sys.root()), c.expected) << c.kind;
    }
}
