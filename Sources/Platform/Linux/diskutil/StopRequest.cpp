/*
 * Turns termination signals into one flag that is polled and never cleared here.
 */
#include "StopRequest.h"

#include <initializer_list>

namespace diskutil {

volatile sig_atomic_t stopAsked = 0;

namespace {

void askStop(int)
{
    stopAsked = 1;
}

} // namespace

void watchForStop()
{
    // No SA_RESTART: slow calls can return EINTR.
    struct sigaction action {};
    action.sa_handler = askStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace diskutil
