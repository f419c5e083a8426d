# Each of these tests starts a whole GNOME Shell. The shell weighs a launch's time against the
# user's last click or key, and a shell slowed down by other tests beside it has answered a
# relaunch differently from one on a desktop with nothing else to do: these run alone.
list(APPEND props RUN_SERIAL TRUE)
