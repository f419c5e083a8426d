# Each of these tests starts a whole GNOME Shell, whose answers rest on time: it forgets a
# launch's token after some seconds and weighs a launch against the user's last click or key.
# They run alone, so that other tests beside them do not slow the shell down.
list(APPEND props RUN_SERIAL TRUE)
