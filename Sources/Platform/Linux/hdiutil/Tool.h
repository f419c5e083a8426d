#pragma once

// What the image tool's commands share: running other programs, the password on standard
// input, the checks every command makes of an image, and how the tool fails.

#include "DeviceMapper.h"

#include <csignal>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace hdiutil {

constexpr long long kMiB = 1024LL * 1024;
constexpr long long kGiB = 1024LL * kMiB;

// One command of the tool: its arguments (after the verb) in, its exit status out.
using Arguments = std::vector<std::string>;
int createCommand(const Arguments& args);
int attachCommand(const Arguments& args);
int verifyCommand(const Arguments& args);
int compactCommand(const Arguments& args);
int convertCommand(const Arguments& args);

// The exit status of an attach or compaction that needs to open an encrypted image where this
// kernel has no device-mapper (dm-crypt) to do it.
constexpr int kExitNoDeviceMapper = 4;

// Says "hdiutil: <message>" on standard error; returns `status`.
int fail(const std::string& message, int status = 1);
// The tool's synopsis on standard error; returns 2.
int usage();

struct RunResult {
    int status = -1;
    std::string out;
};

// What happens to a child's standard output (and error) in run().
enum class Output {
    passThrough, // both go to our standard error: our standard output carries only our result
    capture,     // standard output into RunResult::out; standard error passed through
    captureAll,  // both into RunResult::out
};

// An interrupted create: the signal that stopped it (0 while running), the child to stop with
// it, and whether cleanup is running (its own children must then be left to finish).
extern volatile sig_atomic_t gInterrupted;
extern volatile sig_atomic_t gChild;
extern volatile sig_atomic_t gCleaningUp;
// When set, children start in this folder (tools that write scratch files into their working
// folder then write them there, never into the caller's).
extern std::string gChildFolder;

// In a forked child: runs `argv` (an absolute path first) in the children's folder; never
// returns.
[[noreturn]] void execInChildFolder(const std::vector<std::string>& argv);
// In a freshly forked child: die with the tool. Checked once more in case the tool died
// before the request was made.
void dieWithParent(pid_t parent);
// Runs a program by absolute path. `input` goes to its standard input. Standard error is
// passed through unless captured, so the tool's own reason reaches our caller.
RunResult run(const std::vector<std::string>& argv,
              const std::optional<std::string>& input = std::nullopt,
              Output output = Output::passThrough);

std::string trim(std::string s);
std::string readSmallFile(const std::string& path);
// The password on standard input, up to a NUL byte or its end; nothing when it is too long.
std::optional<std::string> readPassword();
bool isLuks(const std::string& path);
using vexa::kernelHasDeviceMapper;

} // namespace hdiutil
