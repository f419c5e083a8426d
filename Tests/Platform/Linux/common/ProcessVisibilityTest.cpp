// Whether a program sees every process: root of the machine's own pid and user namespaces only.
#include "ProcessVisibility.h"
#include "VexaTestSupport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ProcessVisibility, ReadsTheNamespacesAProcessIsIn)
{
    using vexa::processes::detail::inFirstPidNamespace;
    const struct {
        const char* status;
        bool first;
    } statuses[] = {
        {"Name:\tbash\nPid:\t812\nNSpid:\t812\nNSpgid:\t812\n", true},
        {"Name:\tbash\nNSpid:\t90412\t1\n", false},         // root of a container
        {"Name:\tsleep\nNSpid:\t90413\t7\t2\n", false},     // nested twice
        {"Name:\tsleep\nPid:\t812\nNSpgid:\t812\n", false}, // no such line: nothing known
        {"Name:\tx\nNSpid:\t\nNSpgid:\t812\n", false},      // an empty one
        {"Name:\tx\nNSpid:\t812", true},                    // the last line, no line break
        {"", false},
    };
    for (const auto& c : statuses)
        EXPECT_EQ(inFirstPidNamespace(c.status), c.first) << c.status;
}

// Root in a pid namespace of its own (a privileged container: `unshare -pf`) sees only the
// processes born in it: it does not see every process, while root outside does; nor does it
// with a /proc of the namespace's own mounted (`--mount-proc`), where its status names one pid.
TEST(ProcessVisibility, RootInAPidNamespaceOfItsOwnDoesNotSeeEveryProcess)
{
    VEXA_REQUIRE_ROOT();
    EXPECT_TRUE(vexa::processes::seesEveryProcess());
    for (const bool ownProc : {false, true}) {
        SCOPED_TRACE(ownProc ? "with a /proc of its own" : "with the machine's /proc");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::unshare(CLONE_NEWPID | (ownProc ? CLONE_NEWNS : 0)) != 0)
                ::_exit(3);
            const pid_t inner = ::fork(); // the first process of the new namespace
            if (inner == 0) {
                if (ownProc && (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                ::mount("proc", "/proc", "proc", 0, nullptr) != 0))
                    ::_exit(5);
                ::_exit(vexa::processes::seesEveryProcess() ? 1 : 0);
            }
            int status = 0;
            if (inner < 0 || ::waitpid(inner, &status, 0) != inner || !WIFEXITED(status))
                ::_exit(4);
            ::_exit(WEXITSTATUS(status));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0); // not 1 (sees every process) nor 3 to 5 (not run)
    }
}
