#!/usr/bin/env bash
# The real program under Xvfb: Soft starts on the default simulated chassis
# through the audit VISA library, auto-connects to the first KX720, and is
# closed through its window as a window manager closes it. It passes when
# Soft exits 0 and the audit library reports nothing left open.
#
#   smoke.sh SOFT XWIN AUDIT_LIB SIM_LIB OUT_DIR [SIGNAL...]
#
# With signals named (TERM, INT, HUP), Soft is started once for each and
# ended by that signal instead; it must exit with 128 + its number, again
# with nothing left open.
#
# OUT_DIR keeps the screenshot and the logs of the last run.
set -uo pipefail

fail() {
  echo "FAIL: $*" >&2
  for f in "$out"/soft.log "$out"/xwin.log "$out"/audit.txt; do
    [ -s "$f" ] && { echo "---- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

if [ "${1:-}" != --inner ]; then
  [ $# -ge 5 ] || { echo "usage: smoke.sh SOFT XWIN AUDIT_LIB SIM_LIB OUT_DIR [SIGNAL...]" >&2; exit 2; }
  command -v xvfb-run >/dev/null || { echo "FAIL: xvfb-run is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
  # A screen the panel is meant to fit.
  exec xvfb-run -a -s "-screen 0 1366x768x24 -nolisten tcp" bash "$0" --inner "$@"
fi
shift
soft=$1 xwin=$2 audit=$3 sim=$4 out=$5
shift 5
mkdir -p "$out"

title="KX720 Soft Front Panel - VXI0::24::INSTR - VISA: $(basename "$audit") (KX720 simulated chassis)"
unset KXSIM_CHASSIS QT_QPA_PLATFORM

# One run, ended by `how`: "close" (the window's close button) or a signal.
run_once() {
  local how=$1 keep=() expected=0 ended="closed through its window"
  if [ "$how" != close ]; then
    keep=(--keep) expected=$((128 + $(kill -l "$how"))) ended="ended by SIG$how"
  fi
  rm -f "$out"/soft.log "$out"/xwin.log "$out"/audit.txt "$out"/screen.png
  KXCMP_VISA_LIBRARY=$audit KX_AUDIT_VISA_TARGET=$sim KX_AUDIT_VISA_REPORT=$out/audit.txt \
    "$soft" >"$out/soft.log" 2>&1 &
  pid=$!

  # The connected title is set at the end of start-up; the screenshot follows a
  # short pause so that the panel has painted.
  if ! "$xwin" "$title" 30000 "$out/screen.png" --settle 300 "${keep[@]}" >"$out/xwin.log" 2>&1; then
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    fail "the main window never showed the connected title '$title'"
  fi
  # Otherwise xwin has sent WM_DELETE_WINDOW. Soft must close its session and
  # leave.
  [ "$how" = close ] || kill -"$how" "$pid"
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"; wait "$pid" 2>/dev/null
    fail "Soft was still running 20 s after it was $ended"
  fi
  wait "$pid"
  status=$?
  [ "$status" -eq "$expected" ] || fail "Soft exited with status $status after it was $ended (expected $expected)"

  [ -s "$out/audit.txt" ] || fail "the audit VISA library wrote no report (Soft did not exit normally, or never loaded it)"
  left=$(head -n 1 "$out/audit.txt")
  detail=$(sed -n 2p "$out/audit.txt")
  case "$detail" in
    "sessions opened 0 "*) fail "Soft opened no instrument session through the audit library ($detail)" ;;
  esac
  [ "$left" = 0 ] || fail "Soft left $left VISA objects open at exit ($detail)"
  echo "ok: connected, $ended, exit $status, nothing left open ($detail); xwin saw the title after $(head -n 1 "$out/xwin.log") ms"
}

if [ $# -eq 0 ]; then
  run_once close
else
  for signal in "$@"; do run_once "$signal"; done
fi
