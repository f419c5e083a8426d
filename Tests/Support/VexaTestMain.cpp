// The entry of every test program: the tests run with a home and XDG folders of their own, made
// afresh for each run of the program and removed when it ends, so that no test reads what an
// earlier run (or the person running the suite) left in a home, and none writes into theirs.
// The programs the tests start inherit them.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string privateHome;
pid_t homeOwner = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

// Removes the run's home, staying on its own file system (a mount a test left inside it is
// never walked into), and only from the process that made it: a child forked by a test that
// ends through exit() leaves it alone.
void removePrivateHome()
{
    if (privateHome.empty() || ::getpid() != homeOwner)
        return;
    ::nftw(privateHome.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void makePrivateHome(const char* program)
{
    // A test program a test started (to write from several processes, say) keeps the folders
    // it was given: the test set them up for it.
    if (std::getenv("VEXA_TEST_PRIVATE_HOME"))
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    const char* name = std::strrchr(program, '/');
    std::string pattern = base + "/vexa-test-home-" + (name ? name + 1 : program) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a home for the tests in %s: %s\n", base.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    privateHome = pattern;
    homeOwner = ::getpid();
    std::atexit(removePrivateHome);
    ::setenv("HOME", privateHome.c_str(), 1);
    ::setenv("VEXA_TEST_PRIVATE_HOME", privateHome.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (privateHome + "/runtime").c_str(), 1);
    // The config, data, cache and state folders follow HOME: for these programs, and for a
    // program a test starts as another user (runuser gives it that user's home).
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::unsetenv(variable);
    // The runtime folder is the user's alone, as a session's is; the others are made on use.
    ::mkdir((privateHome + "/runtime").c_str(), 0700);
}

} // namespace

int main(int argc, char** argv)
{
    makePrivateHome(argc > 0 ? argv[0] : "tests");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
