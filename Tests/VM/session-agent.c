// A text polkit agent for the whole logind session it runs in: pkttyagent answers only for one
// process, while a desktop's agent answers for every program of the session. It talks on the
// controlling terminal and closes the descriptor named by its argument once it is registered.
#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <polkitagent/polkitagent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int fail(const char* what, GError* error)
{
    fprintf(stderr, "vexa-vm-session-agent: %s: %s\n", what, error ? error->message : "?");
    return 1;
}

int main(int argc, char** argv)
{
    const int notify = argc > 1 ? atoi(argv[1]) : -1;
    GError* error = NULL;
    PolkitSubject* session = polkit_unix_session_new_for_process_sync(getpid(), NULL, &error);
    if (!session)
        return fail("no logind session", error);
    PolkitAgentListener* listener = polkit_agent_text_listener_new(NULL, &error);
    if (!listener)
        return fail("no text listener", error);
    if (!polkit_agent_listener_register(listener, POLKIT_AGENT_REGISTER_FLAGS_NONE, session, NULL,
                                        NULL, &error))
        return fail("cannot register", error);
    if (notify >= 0)
        close(notify);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
