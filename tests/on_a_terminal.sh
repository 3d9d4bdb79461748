#!/bin/sh
# Runs a command on a terminal of its own, as a console program under Wine
# needs one to have a console, with its standard input on that terminal and
# its output in LOG, which is shown afterwards; exits with its status.
#
#   on_a_terminal.sh SCRIPT LOG COMMAND...
set -eu
script=$1
log=$2
shift 2
# A word as the shell that `script` starts reads it back.
quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
command=
for word in "$@"; do command="$command $(quoted "$word")"; done
status=0
"$script" -qec "$command >$(quoted "$log") 2>&1" /dev/null >/dev/null </dev/null || status=$?
cat "$log"
exit "$status"
