"""An encrypted vault (LUKS2 in a file) created, attached with its passphrase, mounted and
detached with the bundle's tools, on a kernel with dm-crypt."""
import unittest

from vexavm import DISKUTIL, HDIUTIL, attached_mount_point, guest

PASSPHRASE = b"correct horse battery staple"


class Vault(unittest.TestCase):
    def setUp(self):
        self.guest = guest()
        self.folder = self.guest.check("mktemp", "-d", "/root/vault.XXXXXX").strip()
        self.addCleanup(self.guest.run, "rm", "-rf", self.folder)
        self.path = f"{self.folder}/Private.sparsebundle"

    def attach(self, passphrase):
        return self.guest.run(HDIUTIL, "attach", "-stdinpass", self.path,
                              stdin=passphrase + b"\0", timeout=180)

    def detach(self, point):
        """Ejects the disk that holds the volume mounted at `point`."""
        disk = self.guest.disk_holding(point)
        ejected = self.guest.run(DISKUTIL, "eject", disk["id"], timeout=120)
        self.assertTrue(ejected.ok, ejected)

    def mappings(self):
        listed = self.guest.check("dmsetup", "ls", "--target", "crypt").strip()
        return "" if listed == "No devices found" else listed

    def loops_of_vault(self):
        return self.guest.check("losetup", "--associated", self.path).strip()

    def create(self):
        created = self.guest.run(HDIUTIL, "create", "-size", "1g", "-fs", "APFS", "-volname",
                                 "Private", "-type", "SPARSEBUNDLE", "-encryption", "AES-256",
                                 "-stdinpass", self.path, stdin=PASSPHRASE + b"\0", timeout=300)
        self.assertTrue(created.ok, created)
        self.assertTrue(self.guest.run("cryptsetup", "isLuks", self.path).ok)
        # The header opens with the passphrase that went in on standard input.
        self.assertTrue(self.guest.run("cryptsetup", "open", "--test-passphrase", "--key-file",
                                       "-", self.path, stdin=PASSPHRASE, timeout=120).ok)

    def attach_and_mount(self):
        attached = self.attach(PASSPHRASE)
        self.assertTrue(attached.ok, attached)
        point = attached_mount_point(attached.out)
        source, fstype = self.guest.check("findmnt", "--noheadings", "--output",
                                          "SOURCE,FSTYPE", "--mountpoint", point).split()
        self.assertTrue(source.startswith("/dev/mapper/vexavault-"), source)
        self.assertEqual(fstype, "ext4")
        return point

    def assert_detach_left_nothing_open(self):
        # Ejecting a vault's disk locks it again and frees its loop device.
        self.assertEqual((self.mappings(), self.loops_of_vault()), ("", ""))

    def test_create_attach_mount_detach_and_refuse_a_wrong_passphrase(self):
        self.create()
        point = self.attach_and_mount()
        self.guest.check("sh", "-c", 'printf secret > "$1/note"', "sh", point)
        self.detach(point)
        self.assertFalse(self.guest.run("mountpoint", "-q", point).ok)
        self.assert_detach_left_nothing_open()

        refused = self.attach(b"wrong passphrase")
        self.assertFalse(refused.ok, refused)
        self.assertIn("The passphrase is wrong.", refused.err)
        # A refused attach leaves nothing behind: no mapping, no loop device.
        self.assertEqual(self.mappings(), "")
        self.assertEqual(self.loops_of_vault(), "")

        point = self.attach_and_mount()
        self.assertEqual(self.guest.check("cat", f"{point}/note"), "secret")
        self.detach(point)
        self.assert_detach_left_nothing_open()
