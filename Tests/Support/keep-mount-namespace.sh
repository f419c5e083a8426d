#!/bin/sh
# keep-mount-namespace.sh KEEPER [SCRIPT [NAME ARGS...]]
# Makes a mount namespace that no process stays in, kept alive by its nsfs file bound at KEEPER
# (an existing file on a mount that is not shared), and runs SCRIPT with /bin/sh in it first
# (NAME and ARGS as its $0, $1, ...); without SCRIPT, drop-foreign-mounts.sh, so that the
# namespace keeps no copy of another program's loop or FUSE mount. Under load the kernel now
# and then refuses to bind the namespace's file (`unshare --mount=FILE` fails with EINVAL
# before SCRIPT runs): made again until it is bound, up to 100 times. Once bound, SCRIPT's
# status is the answer.
keeper=$1
shift
[ $# -gt 0 ] || set -- '/bin/sh "$0"' "$(dirname "$0")/drop-foreign-mounts.sh"
tries=0
while :; do
  unshare --mount="$keeper" --propagation private /bin/sh -c "$@" && exit 0
  status=$?
  [ "$(stat -f -c %T "$keeper" 2>/dev/null)" = nsfs ] && exit "$status"
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || exit "$status"
done
