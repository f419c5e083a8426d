#include "ProcessHolders.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

// A child of the test named `name` that waits until it is killed.
pid_t namedChild(const char* name)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_NAME, name);
        for (;;)
            ::pause();
    }
    return pid;
}

void end(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

// A holder that ended between the walk that found it and the naming holds nothing any more: it
// is left out, named neither as "?" nor counted; the others are named as `show` gives them.
TEST(ProcessHolders, AHolderThatHasEndedIsLeftOut)
{
    const pid_t first = namedChild("first");
    const pid_t gone = namedChild("gone");
    const pid_t last = namedChild("last");
    ASSERT_TRUE(first > 0 && gone > 0 && last > 0);
    // Named once its name is set.
    for (int i = 0; i < 500 && (vexa::holders::processName(first) != "first" ||
                                vexa::holders::processName(last) != "last");
         ++i)
        ::usleep(2000);
    end(gone);
    const auto show = [](const std::string& name) { return "<" + name + ">"; };
    const std::string named = vexa::holders::describe({first, gone, last}, {"dm-0"}, show);
    EXPECT_EQ(named, "dm-0, <first> (PID " + std::to_string(first) + "), <last> (PID " +
                         std::to_string(last) + ")");
    EXPECT_EQ(vexa::holders::describe({gone}, {}, show), "");
    end(first);
    end(last);
}
