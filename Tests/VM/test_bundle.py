"""The bundle's programs run in the guest: the image has every library they link against."""
import unittest

from vexavm import BUNDLE, GUEST_BUILD, guest

PROGRAMS = [f"{BUNDLE}/MacOS/vexadisk-cli", f"{BUNDLE}/Helpers/diskutil",
            f"{BUNDLE}/Helpers/hdiutil", f"{BUNDLE}/Helpers/osascript",
            f"{GUEST_BUILD}/Tests/VM/vexa-vm-nvme-health",
            f"{GUEST_BUILD}/Tests/VM/vexa-vm-session-agent"]


class Bundle(unittest.TestCase):
    def test_every_program_finds_its_libraries(self):
        for program in PROGRAMS:
            with self.subTest(program=program.rsplit("/", 1)[-1]):
                linked = guest().run("ldd", program)
                self.assertTrue(linked.ok, linked)
                self.assertNotIn("not found", linked.out)
