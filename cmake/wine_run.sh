#!/usr/bin/env bash
# Runs a Windows program under Wine in the build folder's own prefix, made once on first use,
# with no display and no Wine debug output. Usage: wine_run.sh WINE PREFIX PROGRAM ARGS...
set -euo pipefail
wine="$1" prefix="$2"
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  fi
) 9>"$prefix.lock"
# Wine says nothing when it cannot start the program: its exit status is shown so that a failure
# with no output still tells what happened.
rc=0
"$wine" "$@" || rc=$?
if [ "$rc" -ne 0 ]; then echo "wine_run.sh: $(basename "$1") exited with status $rc" >&2; fi
exit "$rc"
