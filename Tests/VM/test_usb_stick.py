"""A USB stick plugged in and pulled out while `vexadisk list --json` is polled."""
import os
import tempfile
import unittest

import disks
from vexavm import guest

# name, image maker, the volumes it must show as (file system, name)
STICKS = [
    ("fat32", disks.fat32_stick, [("FAT32", "VEXAFAT")]),
    ("exfat-whole-disk", disks.exfat_whole_disk, [("ExFAT", "VEXAEXFAT")]),
    ("gpt-ext4", disks.gpt_ext4_stick, [("Linux", "vexaext")]),
]


def new_disks(before, after):
    known = {d["id"] for d in before}
    return [d for d in after if d["id"] not in known]


class UsbStick(unittest.TestCase):
    """Plugs one stick; the test tells what it must look like and pulls it out again."""

    def setUp(self):
        self.guest = guest()
        self.folder = tempfile.TemporaryDirectory(prefix="vexa-vm-stick.")
        self.addCleanup(self.folder.cleanup)

    def plug(self, name, make):
        image = os.path.join(self.folder.name, name + ".img")
        make(image)
        before = self.guest.disks()
        self.guest.plug_usb_stick("stick", image, serial="VEXA" + name.upper()[:8])
        self.addCleanup(self.guest.unplug, "stick")
        found = self.guest.wait_for(lambda: new_disks(before, self.guest.disks()),
                                    f"the {name} stick in the disk list", timeout=90)
        self.assertEqual(len(found), 1, found)
        return found[0]

    def volumes_of(self, disk_id, expected, timeout=20):
        """The stick's volumes once they are all listed (the scan may see the disk first)."""
        def listed():
            disk = next((d for d in self.guest.disks() if d["id"] == disk_id), None)
            if disk is None:
                return None
            volumes = [(v["fileSystem"], v["name"]) for v in disk["volumes"]]
            return volumes if len(volumes) >= len(expected) else None
        try:
            return self.guest.wait_for(listed, "the stick's volumes", timeout=timeout)
        except TimeoutError:
            disk = next(d for d in self.guest.disks() if d["id"] == disk_id)
            return [(v["fileSystem"], v["name"]) for v in disk["volumes"]]

    def test_appears_as_external_usb_and_leaves_when_pulled(self):
        for name, make, expected in STICKS:
            with self.subTest(stick=name):
                disk = self.plug(name, make)
                self.assertEqual(disk["busProtocol"], "USB", disk)
                self.assertFalse(disk["isInternal"], disk)
                self.assertTrue(disk["isRemovable"], disk)
                self.assertTrue(disk["isEjectable"], disk)
                self.assertFalse(disk["isDiskImage"], disk)
                self.assertFalse(disk["containsBootVolume"], disk)
                self.assertEqual(disk["sizeBytes"], 128 << 20, disk)
                self.assertTrue(disk["deviceNode"].startswith("/dev/sd"), disk)
                # The external-only list is the one a person sees first.
                external = self.guest.disks_external()
                self.assertIn(disk["id"], [d["id"] for d in external])
                self.assertEqual(self.volumes_of(disk["id"], expected), expected)
                self.guest.unplug("stick")
                self.guest.wait_for(
                    lambda: disk["id"] not in [d["id"] for d in self.guest.disks()],
                    f"the {name} stick leaving the disk list", timeout=60)

