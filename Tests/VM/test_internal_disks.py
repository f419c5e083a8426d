"""Disks inside the machine: an NVMe controller plugged into a PCI Express port, whose health log
the engine reads, and a SATA disk on the AHCI controller."""
import json
import os
import tempfile
import unittest

import disks
from vexavm import GUEST_BUILD, USER, guest

HEALTH = GUEST_BUILD + "/Tests/VM/vexa-vm-nvme-health"
WRITTEN_MIB = 16


class Nvme(unittest.TestCase):
    def setUp(self):
        self.guest = guest()
        self.folder = tempfile.TemporaryDirectory(prefix="vexa-vm-nvme.")
        self.addCleanup(self.folder.cleanup)
        image = os.path.join(self.folder.name, "nvme.img")
        disks.blank(image)
        self.guest.plug_nvme("nvme1", image, serial="VEXANVME0001")
        self.addCleanup(self.guest.unplug, "nvme1", 120)
        self.controller = self.guest.wait_for(
            lambda: self.guest.run("sh", "-c", "grep -l VEXANVME0001 /sys/class/nvme/*/serial")
            .out.strip(), "the NVMe controller in the guest", timeout=60)
        name = self.controller.split("/")[-2]
        self.namespace = f"/dev/{name}n1"
        self.guest.wait_for(lambda: self.guest.run("test", "-b", self.namespace).ok,
                            f"{self.namespace}", timeout=30)

    def reports(self, user="root"):
        result = self.guest.run(HEALTH, user=user)
        self.assertTrue(result.ok, result)
        return json.loads(result.out)

    def test_root_reads_the_health_log_the_controller_keeps(self):
        # Data units count what the host wrote: a write shows in the totals the engine reads.
        self.guest.check("dd", "if=/dev/urandom", f"of={self.namespace}", "bs=1M",
                         f"count={WRITTEN_MIB}", "oflag=direct", "status=none", timeout=120)
        reports = self.reports()
        self.assertEqual(len(reports), 1, reports)
        report = reports[0]
        self.assertTrue(report["isAvailable"], report)
        self.assertEqual(report["modelName"], "QEMU NVMe Ctrl", report)
        self.assertEqual(report["criticalWarning"], 0, report)
        self.assertGreater(report["temperatureCelsius"], 0, report)
        self.assertLess(report["temperatureCelsius"], 100, report)
        self.assertGreaterEqual(report["totalBytesWritten"], WRITTEN_MIB << 20, report)
        # Data units are thousands of 512-byte blocks, rounded up.
        self.assertLess(report["totalBytesWritten"], (WRITTEN_MIB << 20) + 2 * 512000, report)
        self.assertGreaterEqual(report["powerCycles"], 0, report)

    def test_a_normal_user_cannot_read_the_health_log(self):
        self.assertEqual(self.reports(user=USER), [])

    def test_the_disk_list_shows_an_internal_nvme_disk(self):
        disk = self.guest.wait_for(
            lambda: next((d for d in self.guest.disks()
                          if d.get("deviceNode") == self.namespace), None),
            "the NVMe disk in the list", timeout=30)
        self.assertEqual(disk["busProtocol"], "NVMe", disk)
        self.assertTrue(disk["isInternal"], disk)
        self.assertFalse(disk["isRemovable"], disk)


class Sata(unittest.TestCase):
    def test_the_disk_list_shows_an_internal_sata_disk(self):
        disk = next((d for d in guest().disks() if "VexaSATA" in d["deviceModel"]), None)
        self.assertIsNotNone(disk, guest().disks())
        self.assertEqual(disk["busProtocol"], "SATA", disk)
        self.assertTrue(disk["isInternal"], disk)
        self.assertFalse(disk["isRemovable"], disk)
        self.assertEqual(disk["sizeBytes"], 256 << 20, disk)
