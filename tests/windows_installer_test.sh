#!/bin/sh
# Installs the Windows installer silently into a fresh Wine prefix, runs
# both programs by name from a new console, uninstalls silently and checks
# that nothing is left: no file, the machine's PATH as it was (its value and
# its type), no uninstall entry. Then the same with a PATH that names the
# folder already (twice), which both steps must leave as it is, and with
# one that ends in a ";" and is a plain string.
#
#   windows_installer_test.sh INSTALLER VERSION WORK_DIR
set -eu
installer=$1
version=$2
work=$3

if [ ! -f "$installer" ]; then
  echo "no installer $installer: make it with 'cpack --preset windows-installer'" >&2
  exit 1
fi

export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { wineserver --kill 2>/dev/null || true; }
trap stop_wine EXIT
stop_wine
rm -rf "$work"
mkdir -p "$work"
wineboot --init >/dev/null 2>&1
wineserver --wait

environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\qln'
folder='C:\Program Files\qln\bin'
installed="$WINEPREFIX/drive_c/Program Files/qln"

fail() {
  printf 'windows_installer_test.sh: %s\n' "$*" >&2
  exit 1
}

# The machine's PATH as its type and value: "REG_EXPAND_SZ %SystemRoot%...".
path_value() {
  wine reg query "$environment" /v Path | tr -d '\r' |
    sed -n 's/^ *Path    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2/p' | head -n 1
}

set_path() {
  wine reg add "$environment" /v Path /t "$1" /d "$2" /f >/dev/null
  wineserver --wait
}

# Runs the installer or the uninstaller, each of which may hand on to a
# copy of itself, and waits for every process to end.
run_and_wait() {
  wine "$@" || fail "$* failed with status $?"
  wineserver --wait
}

# One install and uninstall from `before`; `during` is PATH while installed.
cycle() {
  before=$1
  during=$2
  [ "$(path_value)" = "$before" ] || fail "PATH is $(path_value), not $before, before installing"

  run_and_wait "$installer" /S
  for file in bin/qlnpack.exe bin/qlnunpack.exe share/doc/qln/README.md share/doc/qln/LICENSE Uninstall.exe; do
    [ -f "$installed/$file" ] || fail "the installer put no $file in $installed"
  done
  [ "$(path_value)" = "$during" ] || fail "PATH after installing is $(path_value), not $during"
  quiet=$(wine reg query "$uninstall_key" /v QuietUninstallString | tr -d '\r' | sed -n 's/^ *QuietUninstallString  *REG_SZ  *//p')
  [ "$quiet" = '"C:\Program Files\qln\Uninstall.exe" /S' ] || fail "no silent uninstall command: $quiet"

  # A new console finds both programs by name.
  shown=$(wine cmd /c qlnpack --version | tr -d '\r')
  [ "$shown" = "qlnpack $version" ] || fail "qlnpack --version from a new console shows: $shown"
  shown=$(wine cmd /c qlnunpack --version | tr -d '\r')
  [ "$shown" = "qlnunpack $version" ] || fail "qlnunpack --version from a new console shows: $shown"

  run_and_wait 'C:\Program Files\qln\Uninstall.exe' /S
  [ ! -e "$installed" ] || fail "uninstalling left $(cd "$installed" && find . | tr '\n' ' ')"
  [ "$(path_value)" = "$before" ] || fail "PATH after uninstalling is $(path_value), not $before"
  if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "uninstalling left $uninstall_key"; fi
  shown=$(wine cmd /c qlnpack --version 2>/dev/null | tr -d '\r')
  [ "$shown" != "qlnpack $version" ] || fail "qlnpack still runs from a new console after uninstalling"
}

system_path=$(path_value)
system_path=${system_path#REG_EXPAND_SZ }
[ -n "$system_path" ] || fail "the fresh prefix has no PATH to start from"

cycle "REG_EXPAND_SZ $system_path" "REG_EXPAND_SZ $system_path;$folder"

twice="$system_path;$folder;C:\\tools;$folder"
set_path REG_EXPAND_SZ "$twice"
cycle "REG_EXPAND_SZ $twice" "REG_EXPAND_SZ $twice"

set_path REG_SZ "C:\\windows\\system32;C:\\windows;"
cycle "REG_SZ C:\\windows\\system32;C:\\windows;" "REG_SZ C:\\windows\\system32;C:\\windows;$folder"

echo "installed, run from a new console and uninstalled without a trace, three times"
