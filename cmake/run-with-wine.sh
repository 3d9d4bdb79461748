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
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  # Setting up a prefix reports on stderr, which would mix with the program's.
  wineboot --init >/dev/null 2>&1 || {
    echo "run-with-wine.sh: cannot set up the Wine prefix $WINEPREFIX" >&2
    exit 1
  }
fi
exec wine "$@"
