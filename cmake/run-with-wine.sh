#!/bin/sh
# Runs a Windows program under Wine without a word from Wine itself and
# without any dialogue: no debug output, no offer to install Mono or Gecko.
# Unless WINEPREFIX says otherwise, the Wine prefix lives beside the program
# in its build folder, so that a build never touches the user's own prefix.
set -eu
program=$1
if [ -z "${WINEPREFIX-}" ]; then
  WINEPREFIX=$(cd "$(dirname "$program")" && pwd)/wineprefix
fi
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The tests run in parallel, so the prefix is set up under a lock, and its
# readiness is our own mark: Wine rewrites its registry files while it runs,
# so their presence says nothing about a finished setup.
ready=$WINEPREFIX/.set-up-for-tests
set_up_prefix() {
  [ -e "$ready" ] && return 0
  # Setting up a prefix reports on stderr, which would mix with the program's.
  wineboot --init >/dev/null 2>&1 && : >"$ready"
}
if [ ! -e "$ready" ]; then
  exec 9>"$WINEPREFIX.lock"
  if command -v flock >/dev/null 2>&1; then flock 9; fi
  set_up_prefix || {
    echo "run-with-wine.sh: cannot set up the Wine prefix $WINEPREFIX" >&2
    exit 1
  }
  # Closed, so that the lock is not held on by the program below.
  exec 9>&-
fi
exec wine "$@"
