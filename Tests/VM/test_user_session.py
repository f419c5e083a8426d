"""The logged-in desktop user: a USB stick mounted, unmounted and ejected through UDisks2 with
polkit asking (and the answer right or wrong), and an ISO image attached and mounted."""
import json
import os
import tempfile
import unittest

import disks
from vexavm import (CLI, DISKUTIL, GUEST_DATA, HDIUTIL, USER, USER_PASSWORD,
                    attached_mount_point, guest)

# Makes polkit ask the desktop user for every UDisks2 action (it would allow most of them to an
# active session without asking), so the answer decides.
ASK_RULE = "/etc/polkit-1/rules.d/10-vexa-test-ask.rules"
ASK_RULE_TEXT = b"""polkit.addRule(function (action, subject) {
    if (subject.user == "vexa" && action.id.indexOf("org.freedesktop.udisks2.") == 0)
        return polkit.Result.AUTH_SELF;
});
"""
WRONG_PASSWORD = "not-the-password"


class DesktopUser(unittest.TestCase):
    def setUp(self):
        self.guest = guest()
        self.folder = tempfile.TemporaryDirectory(prefix="vexa-vm-user.")
        self.addCleanup(self.folder.cleanup)

    def plug_fat_stick(self):
        image = os.path.join(self.folder.name, "stick.img")
        disks.fat32_stick(image, label="VEXAUSER")
        before = {d["id"] for d in self.guest.disks()}
        self.guest.plug_usb_stick("userstick", image, serial="VEXAUSER01")
        self.addCleanup(self.guest.unplug, "userstick")

        def stick():
            return next((d for d in self.guest.disks()
                         if d["id"] not in before and d["volumes"]), None)
        disk = self.guest.wait_for(stick, "the user's stick in the disk list", timeout=90)
        return disk["id"], disk["volumes"][0]["id"]

    def volume(self, volume_id):
        for disk in self.guest.disks():
            for volume in disk["volumes"]:
                if volume["id"] == volume_id:
                    return volume
        return None

    def ask_for_every_disk_action(self):
        self.guest.check("tee", ASK_RULE, stdin=ASK_RULE_TEXT)
        self.addCleanup(self.guest.check, "rm", "-f", ASK_RULE)
        # polkitd reads its rules again when the folder changes; a restart makes it certain.
        self.guest.check("systemctl", "restart", "polkit.service", timeout=60)
        self.addCleanup(self.guest.check, "systemctl", "restart", "polkit.service", timeout=60)

    def as_user(self, *argv, answer=USER_PASSWORD, timeout=240):
        return self.guest.run(*argv, user=USER, polkit_answer=answer, timeout=timeout)

    def test_the_user_has_an_active_local_session(self):
        # Everything below relies on it: polkit treats an inactive or remote user differently.
        session = self.guest.check("sh", "-c", 'echo "$XDG_SESSION_ID"', user=USER).strip()
        self.assertTrue(session, "the user's agent runs outside a logind session")
        shown = self.guest.check("loginctl", "show-session", session, "-p", "Active", "-p",
                                 "Remote", "-p", "Name")
        self.assertIn("Active=yes", shown)
        self.assertIn("Remote=no", shown)
        self.assertIn(f"Name={USER}", shown)

    def test_active_session_mounts_a_usb_stick_without_being_asked(self):
        _, volume_id = self.plug_fat_stick()
        mounted = self.as_user(DISKUTIL, "mount", volume_id)
        self.assertTrue(mounted.ok, mounted)
        self.assertEqual(mounted.prompts, 0, mounted)
        volume = self.volume(volume_id)
        self.assertTrue(volume["isMounted"], volume)
        self.assertTrue(volume["mountPoint"].startswith(f"/media/{USER}/"), volume)
        unmounted = self.as_user(DISKUTIL, "unmount", volume_id)
        self.assertTrue(unmounted.ok, unmounted)
        self.assertFalse(self.volume(volume_id)["isMounted"])

    def test_the_session_agent_is_asked_and_its_answer_decides(self):
        # The machinery the next test relies on, asked without the bundle: a UDisks2 call that
        # allows interaction reaches the session's agent, and the answer decides.
        self.plug_fat_stick()
        self.ask_for_every_disk_action()
        node = self.guest.check("blkid", "--label", "VEXAUSER").strip()
        path = "/org/freedesktop/UDisks2/block_devices/" + node.rsplit("/", 1)[-1]
        call = ("busctl", "--timeout=120", "call", "org.freedesktop.UDisks2", path,
                "org.freedesktop.UDisks2.Filesystem")
        refused = self.as_user(*call, "Mount", "a{sv}", "0", answer=WRONG_PASSWORD)
        self.assertFalse(refused.ok, refused)
        self.assertGreaterEqual(refused.prompts, 1, refused)
        self.assertIn("not authorized", refused.err.lower(), refused)
        mounted = self.as_user(*call, "Mount", "a{sv}", "0")
        self.assertTrue(mounted.ok, mounted)
        self.assertGreaterEqual(mounted.prompts, 1, mounted)
        unmounted = self.as_user(*call, "Unmount", "a{sv}", "0")
        self.assertTrue(unmounted.ok, unmounted)

    def test_mount_unmount_and_eject_follow_the_answer_to_polkit(self):
        disk_id, volume_id = self.plug_fat_stick()
        self.ask_for_every_disk_action()
        mount = (DISKUTIL, "mount", volume_id)
        unmount = (DISKUTIL, "unmount", volume_id)
        eject = (CLI, "eject", disk_id)
        is_mounted = lambda: (self.volume(volume_id) or {}).get("isMounted")
        is_listed = lambda: disk_id in [d["id"] for d in self.guest.disks()]
        # action, answer, succeeds, the state afterwards
        steps = [
            ("mount", mount, WRONG_PASSWORD, False, lambda: self.assertFalse(is_mounted())),
            ("mount", mount, USER_PASSWORD, True, lambda: self.assertTrue(is_mounted())),
            ("write", None, None, True, lambda: self.user_writes_to(volume_id)),
            # UDisks2 lets the user who mounted a volume unmount it without asking anyone.
            ("unmount", unmount, None, True, lambda: self.assertFalse(is_mounted())),
            ("eject", eject, WRONG_PASSWORD, False, lambda: self.assertTrue(is_listed())),
            ("eject", eject, USER_PASSWORD, True, lambda: self.guest.wait_for(
                lambda: not is_listed(), "the ejected stick leaving the list", timeout=30)),
        ]
        for name, argv, answer, succeeds, then in steps:
            with self.subTest(action=name, answered=answer == USER_PASSWORD):
                if argv is not None:
                    result = self.as_user(*argv, answer=answer or WRONG_PASSWORD)
                    if answer is None:
                        self.assertEqual(result.prompts, 0, result)
                    else:
                        self.assertGreaterEqual(result.prompts, 1, result)
                    self.assertEqual(result.ok, succeeds, result)
                    if not succeeds:
                        self.assertIn("not authorized", (result.err + result.out).lower(),
                                      result)
                then()

    def user_writes_to(self, volume_id):
        point = self.volume(volume_id)["mountPoint"]
        self.guest.check("sh", "-c", 'printf stick > "$1/written-by-user"', "sh", point,
                         user=USER)
        self.assertEqual(self.guest.check("cat", f"{point}/written-by-user"), "stick")


class IsoImage(unittest.TestCase):
    """An ISO image attached with the bundle's hdiutil and mounted; its files readable."""

    def setUp(self):
        self.guest = guest()
        disks.iso_image(os.path.join(self.guest.data_dir, "vexa.iso"),
                        {"readme.txt": b"from the image\n"})
        self.addCleanup(os.unlink, os.path.join(self.guest.data_dir, "vexa.iso"))
        self.image = f"/home/{USER}/vexa.iso"
        self.guest.check("install", "-o", USER, "-m", "0644", f"{GUEST_DATA}/vexa.iso",
                         self.image)
        self.addCleanup(self.guest.check, "rm", "-f", self.image)

    def attach_and_check(self, user):
        attached = self.guest.run(HDIUTIL, "attach", self.image, user=user,
                                  polkit_answer=USER_PASSWORD, timeout=90)
        self.assertTrue(attached.ok, attached)
        point = attached_mount_point(attached.out)
        disk = self.guest.disk_holding(point)
        self.addCleanup(self.guest.run, DISKUTIL, "eject", disk["id"])
        self.assertTrue(disk["isDiskImage"], disk)
        volume = next(v for v in disk["volumes"] if v.get("mountPoint") == point)
        self.assertEqual(volume["fileSystem"], "UDF/ISO", volume)
        self.assertTrue(volume["isReadOnly"], volume)
        self.assertEqual(self.guest.check("cat", f"{point}/readme.txt", user=user),
                         "from the image\n")
        ejected = self.guest.run(DISKUTIL, "eject", disk["id"], user=user,
                                 polkit_answer=USER_PASSWORD)
        self.assertTrue(ejected.ok, ejected)
        loops = json.loads(self.guest.check("losetup", "--json", "--list") or "{}")
        self.assertNotIn(self.image, [d["back-file"] for d in loops.get("loopdevices", [])])

    def test_root_attaches_and_mounts_an_iso_image(self):
        self.attach_and_check("root")

    def test_the_desktop_user_attaches_and_mounts_an_iso_image(self):
        self.attach_and_check(USER)
