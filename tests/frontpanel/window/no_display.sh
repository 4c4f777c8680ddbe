#!/usr/bin/env bash
# The real program where no window can be shown: with DISPLAY unset, and
# with DISPLAY naming a display nobody serves, Soft prints one line saying
# so and exits with status 2 (instead of Qt's abort).
#
#   no_display.sh SOFT
set -uo pipefail
soft=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# A display number with no server behind it.
free=54321
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done

failures=0
check() {  # check DESCRIPTION EXPECTED_CAUSE ENV...
  local what=$1 cause=$2
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$soft" >"$out" 2>&1 </dev/null
  local status=$?
  local lines
  lines=$(wc -l <"$out")
  if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -q "^Soft: no display: $cause" "$out"; then
    echo "FAIL ($what): exit status $status, $lines line(s) of output:" >&2
    cat "$out" >&2
    failures=$((failures + 1))
  else
    echo "ok ($what): $(cat "$out")"
  fi
}
check "DISPLAY unset" "DISPLAY is not set"
check "DISPLAY :$free unserved" "cannot connect to display \":$free\"" DISPLAY=":$free"
[ "$failures" -eq 0 ]
