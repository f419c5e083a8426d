"""A disk with one volume idle and another in use, asked about by many ejects at once on the
guest's own kernel: each is refused, and no question unmounts the idle volume."""
import unittest

from vexavm import DISKUTIL, guest

ASKERS = 16
ROUNDS = 4

# Two partitions of a GPT disk: the first stays idle, the second is kept in use. An eject asks
# about the idle one first (the partitions' order), then finds the other in use.
TABLE = b"label: gpt\nsize=24MiB, type=L\ntype=L\n"

# Runs $ASKERS ejects of disk $1 at once; prints, for each, its exit status, then its standard
# output and error as one line each (line breaks turned into |).
ROUND = r"""
out=$(mktemp -d /root/askers-round.XXXXXX) || exit 2
for i in $(seq "$ASKERS"); do
    ( "$DISKUTIL" eject "$1" >"$out/$i.out" 2>"$out/$i.err"; echo $? >"$out/$i.rc" ) &
done
wait
for i in $(seq "$ASKERS"); do
    printf '%s\t%s\t%s\n' "$(cat "$out/$i.rc")" "$(tr '\n' '|' <"$out/$i.out")" \
        "$(tr '\n' '|' <"$out/$i.err")"
done
rm -rf "$out"
"""


class ManyAskers(unittest.TestCase):
    def setUp(self):
        self.guest = guest()
        self.folder = self.guest.check("mktemp", "-d", "/root/askers.XXXXXX").strip()
        self.addCleanup(self.guest.run, "rm", "-rf", self.folder)
        image = f"{self.folder}/disk.img"
        self.guest.check("truncate", "-s", "64M", image)
        self.guest.check("sfdisk", "--quiet", image, stdin=TABLE)
        self.device = self.guest.check("losetup", "--find", "--show", "--partscan",
                                       image).strip()
        # Detached at the end only while it is still this test's image (named by its file).
        self.addCleanup(self.guest.run, "sh", "-c",
                        'for d in $(losetup --noheadings --output NAME --associated "$1"); do '
                        'losetup --detach "$d"; done', "sh", image)
        self.guest.wait_for(lambda: self.guest.run("test", "-b", f"{self.device}p2").ok,
                            "the disk's partitions", timeout=30)
        self.points = {}
        for part, name in ((1, "idle"), (2, "busy")):
            node = f"{self.device}p{part}"
            point = f"{self.folder}/{name}"
            self.guest.check("mkfs.ext4", "-q", "-F", node, timeout=120)
            self.guest.check("mkdir", point)
            self.guest.check("mount", node, point)
            self.addCleanup(self.guest.run, "umount", "-l", point)
            self.points[name] = point
        # A program with a file open on the busy volume, for as long as the test runs.
        holder = self.guest.check(
            "sh", "-c", 'exec 3>"$1/held"; sleep 600 <&3 >/dev/null 2>&1 3>&- & echo $!',
            "sh", self.points["busy"]).strip()
        self.addCleanup(self.guest.run, "kill", holder)
        self.disk_id = self.guest.disk_holding(self.points["idle"])["id"]

    def mounts(self):
        """The mount id of each of the test's volumes, as the mount table lists it now."""
        table = self.guest.check("cat", "/proc/self/mountinfo")
        ids = {}
        for line in table.splitlines():
            fields = line.split(" ")
            for name, point in self.points.items():
                if fields[4] == point:
                    ids[name] = fields[0]
        return ids

    def test_many_ejects_at_once_are_refused_and_leave_the_idle_volume_mounted(self):
        before = self.mounts()
        self.assertEqual(set(before), {"idle", "busy"}, before)
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                result = self.guest.run("sh", "-c", ROUND, "sh", self.disk_id, timeout=600,
                                        env={"ASKERS": str(ASKERS), "DISKUTIL": DISKUTIL})
                self.assertTrue(result.ok, result)
                answers = [line.split("\t") for line in result.out.splitlines()]
                self.assertEqual(len(answers), ASKERS, result)
                for rc, out, err in answers:
                    # Refused as busy, naming the volume in use; the idle one is never named.
                    self.assertEqual(rc, "4", (out, err))
                    self.assertEqual(out, self.points["busy"] + "|", (out, err))
                    self.assertIn(f"{self.points['busy']} is busy", err)
                    self.assertNotIn(self.points["idle"], err)
                # The very same mounts as before the round: none unmounted, none mounted again.
                self.assertEqual(self.mounts(), before)
