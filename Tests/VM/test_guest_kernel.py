"""The disk tool's tests of what the kernel decides, run again on the guest's kernel (Debian
12's own) from the build tree: an eject never claims a loop device that is another disk by the
time it claims it; a partition the kernel will not remove keeps the disk as it was, every
partition back where it was with its read-only flag and the volume mounted back with its
options; many questions at once whether an idle mount is in use never unmount it."""
import os
import unittest

from vexavm import guest


def configured(build, entry):
    """The value of `entry` in the build tree's CMake cache; None when it has none."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            name, _, value = line.partition("=")
            if name.split(":")[0] == entry:
                return value.strip()
    return None


class GuestKernel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guest = guest()
        # The test programs find the bundle and their fixtures where the build tree is on the
        # host, in the folder CMake named when it configured the tree: the guest sees it there.
        cls.build = configured(cls.guest.build_dir, "CMAKE_CACHEFILE_DIR") or cls.guest.build_dir
        cls.hooks = configured(cls.guest.build_dir, "VEXA_TEST_HOOKS") in ("ON", "1", "TRUE")
        cls.guest.check("mkdir", "-p", cls.build)
        cls.guest.check("mount", "--bind", "-o", "ro", "/vexa/build", cls.build)

    @classmethod
    def tearDownClass(cls):
        cls.guest.run("umount", "-l", cls.build)

    def passes(self, program, name, hooks=True):
        """Runs the test `name` of the build tree's test program `program` in the guest; `hooks`:
        it needs the bundled programs' test hooks."""
        if hooks and not self.hooks:
            self.skipTest("the bundled programs were built without their test hooks")
        # Run as root: a skip would be a failure.
        result = self.guest.run(f"{self.build}/Tests/{program}", f"--gtest_filter={name}",
                                timeout=900, env={"VEXA_REQUIRE_PRIVILEGED": "1"})
        self.assertTrue(result.ok, result)
        # A filter that matched nothing passes too: the test must have run.
        self.assertIn("[  PASSED  ] 1 test.", result.out, result)

    def test_an_eject_never_claims_another_image_its_loop_device_was_given(self):
        self.passes("Platform_Linux_diskutil_tests",
                    "DiskutilTool.AnEjectNeverClaimsAnotherImageItsLoopDeviceWasGiven")

    def test_a_partition_held_out_of_sight_keeps_the_disk_as_it_was(self):
        self.passes("Platform_Linux_diskutil_tests",
                    "DiskutilTool.APartitionHeldOutOfSightKeepsTheDiskAsItWas")

    def test_many_questions_at_once_whether_a_mount_is_in_use_never_unmount_it(self):
        self.passes("Platform_Linux_common_tests",
                    "MountInUse.EachAnswerIsTheKernelsAndNoQuestionUnmounts", hooks=False)
