// A polkit authentication agent for one process, answering every password prompt with the line
// it read on standard input, or closing the dialog when that line is empty (no terminal
// involved):
//
//   vexa-test-answer-agent <pid> <log file>
//
// It registers for the process <pid> (the subject pkexec names is its caller), then goes to the
// background and returns 0; it ends once that process is gone. The log gets, for each request,
// "ask <action id>: <message>" and then "authorized", "refused" or "dismissed".
#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <errno.h>
#include <fcntl.h>
#include <polkitagent/polkitagent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
    PolkitAgentListener parent;
} AnswerAgent;
typedef struct {
    PolkitAgentListenerClass parent_class;
} AnswerAgentClass;

G_DEFINE_TYPE(AnswerAgent, answer_agent, POLKIT_AGENT_TYPE_LISTENER)

static char answer[256];
static FILE* logFile;
static pid_t subjectPid;

static void on_request(PolkitAgentSession* session, const gchar* request, gboolean echo,
                       gpointer task)
{
    (void)request, (void)echo, (void)task;
    polkit_agent_session_response(session, answer);
}

static void on_completed(PolkitAgentSession* session, gboolean gained, gpointer task)
{
    fprintf(logFile, "%s\n", gained ? "authorized" : "refused");
    fflush(logFile);
    g_object_unref(session);
    g_task_return_boolean(G_TASK(task), TRUE);
    g_object_unref(task);
}

static void initiate(PolkitAgentListener* listener, const gchar* actionId, const gchar* message,
                     const gchar* iconName, PolkitDetails* details, const gchar* cookie,
                     GList* identities, GCancellable* cancellable, GAsyncReadyCallback callback,
                     gpointer userData)
{
    (void)iconName, (void)details;
    fprintf(logFile, "ask %s: %s\n", actionId, message);
    fflush(logFile);
    GTask* task = g_task_new(listener, cancellable, callback, userData);
    if (!answer[0]) {
        fprintf(logFile, "dismissed\n");
        fflush(logFile);
        g_task_return_new_error(task, POLKIT_ERROR, POLKIT_ERROR_CANCELLED, "dismissed");
        g_object_unref(task);
        return;
    }
    // The identity of this user where polkit offers it, else the first one.
    PolkitIdentity* identity = identities ? identities->data : NULL;
    for (GList* i = identities; i; i = i->next)
        if (POLKIT_IS_UNIX_USER(i->data) &&
            polkit_unix_user_get_uid(POLKIT_UNIX_USER(i->data)) == (gint)getuid())
            identity = i->data;
    if (!identity) {
        g_task_return_new_error(task, POLKIT_ERROR, POLKIT_ERROR_FAILED, "no identity offered");
        g_object_unref(task);
        return;
    }
    PolkitAgentSession* session = polkit_agent_session_new(identity, cookie);
    g_signal_connect(session, "request", G_CALLBACK(on_request), task);
    g_signal_connect(session, "completed", G_CALLBACK(on_completed), task);
    polkit_agent_session_initiate(session);
}

static gboolean initiate_finish(PolkitAgentListener* listener, GAsyncResult* result, GError** error)
{
    (void)listener;
    return g_task_propagate_boolean(G_TASK(result), error);
}

static void answer_agent_init(AnswerAgent* agent)
{
    (void)agent;
}

static void answer_agent_class_init(AnswerAgentClass* klass)
{
    PolkitAgentListenerClass* listener = POLKIT_AGENT_LISTENER_CLASS(klass);
    listener->initiate_authentication = initiate;
    listener->initiate_authentication_finish = initiate_finish;
}

static gboolean subject_gone(gpointer loop)
{
    if (kill(subjectPid, 0) == 0 || errno == EPERM)
        return G_SOURCE_CONTINUE;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv)
{
    if (argc != 3 || (subjectPid = (pid_t)atoi(argv[1])) <= 0) {
        fprintf(stderr, "usage: vexa-test-answer-agent <pid> <log file>\n");
        return 2;
    }
    if (!fgets(answer, sizeof answer, stdin))
        answer[0] = '\0';
    answer[strcspn(answer, "\n")] = '\0';
    logFile = fopen(argv[2], "a");
    if (!logFile) {
        perror(argv[2]);
        return 1;
    }
    // The caller goes on once the agent is registered (or could not be).
    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child > 0) {
        close(ready[1]);
        char byte = 0;
        return read(ready[0], &byte, 1) == 1 ? 0 : 1;
    }
    close(ready[0]);
    GError* error = NULL;
    PolkitSubject* subject = polkit_unix_process_new_for_owner(subjectPid, 0, -1);
    PolkitAgentListener* listener = g_object_new(answer_agent_get_type(), NULL);
    if (!polkit_agent_listener_register(listener, POLKIT_AGENT_REGISTER_FLAGS_NONE, subject, NULL,
                                        NULL, &error)) {
        fprintf(stderr, "vexa-test-answer-agent: cannot register: %s\n", error->message);
        return 1;
    }
    // From here on nothing holds the caller's streams open.
    fflush(stdout);
    dup2(fileno(logFile), 1);
    dup2(fileno(logFile), 2);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, 0);
    if (write(ready[1], "R", 1) != 1)
        return 1;
    close(ready[1]);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_timeout_add(100, subject_gone, loop);
    g_main_loop_run(loop);
    return 0;
}
