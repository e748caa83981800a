#!/bin/sh
# Runs one GUI test program on an X server of its own: tests running side by
# side never see each other's windows, so a test that reads pixels back reads
# only what it drew itself. Xvfb picks a free display number (-displayfd), so
# parallel tests, CI and other runs on the machine cannot collide. The server
# is stopped however the test ends, and the test's exit status is passed on.
#   own_x_server.sh <program> [arguments...]
# Listing a GoogleTest program's tests needs no display and starts none.
set -u

for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then exec "$@"; fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-xserver.XXXXXX") || exit 1
server=
program=
stop() {
  for pid in $program $server; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb writes its display number to the pipe once it accepts clients; when it
# fails to start, the pipe closes with nothing written.
mkfifo "$work/display" || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/log" 2>&1 &
server=$!
number=
read -r number <"$work/display"
case "$number" in
  '' | *[!0-9]*)
    echo "own_x_server.sh: Xvfb did not start:" >&2
    cat "$work/log" >&2
    exit 1
    ;;
esac

DISPLAY=":$number"
export DISPLAY
# In the background, so that a signal to this script reaches the trap at
# once and ends the test program as well.
"$@" &
program=$!
wait "$program"
status=$?
program=
exit "$status"
