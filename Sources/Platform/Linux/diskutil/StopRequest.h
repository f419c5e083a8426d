#pragma once

// A stop asked of a running unmount or eject: once watched for, a signal only sets a flag that
// every step looks at before it starts and while it waits.

#include <csignal>

namespace diskutil {

// Set once the tool was asked to stop (see watchForStop).
extern volatile sig_atomic_t stopAsked;

// From now on, SIGTERM, SIGINT and SIGHUP ask a running unmount or eject to stop: it starts no
// further step, gives the unmount under way a moment to end, and says what is true.
void watchForStop();

} // namespace diskutil
