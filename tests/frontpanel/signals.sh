#!/usr/bin/env bash
# The real program under Xvfb ended by a termination signal: Soft starts on
# the default simulated chassis through the audit VISA library and connects;
# then it is sent SIGTERM, SIGINT or SIGHUP. It passes when Soft exits with
# 128 + the signal's number and the audit library reports nothing left open.
#
#   signals.sh SOFT XWIN AUDIT_LIB SIM_LIB OUT_DIR
set -uo pipefail

fail() {
  echo "FAIL: $*" >&2
  for f in "$out"/soft.log "$out"/xwin.log "$out"/audit.txt; do
    [ -s "$f" ] && { echo "---- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

if [ "${1:-}" != --inner ]; then
  [ $# -eq 5 ] || { echo "usage: signals.sh SOFT XWIN AUDIT_LIB SIM_LIB OUT_DIR" >&2; exit 2; }
  command -v xvfb-run >/dev/null || { echo "FAIL: xvfb-run is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1366x768x24 -nolisten tcp" bash "$0" --inner "$@"
fi
shift
soft=$1 xwin=$2 audit=$3 sim=$4 out=$5
mkdir -p "$out"
title="KX720 Soft Front Panel - VXI0::24::INSTR"
unset KXSIM_CHASSIS QT_QPA_PLATFORM

for signal in TERM INT HUP; do
  rm -f "$out"/soft.log "$out"/xwin.log "$out"/audit.txt
  KXCMP_VISA_LIBRARY=$audit KX_AUDIT_VISA_TARGET=$sim KX_AUDIT_VISA_REPORT=$out/audit.txt \
    "$soft" >"$out/soft.log" 2>&1 &
  pid=$!
  if ! "$xwin" "$title" 30000 "$out/screen-$signal.png" --settle 200 --keep >"$out/xwin.log" 2>&1; then
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    fail "the main window never showed the connected title '$title'"
  fi
  kill -"$signal" "$pid"
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"; wait "$pid" 2>/dev/null
    fail "Soft was still running 20 s after SIG$signal"
  fi
  wait "$pid"
  status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "Soft exited with status $status after SIG$signal (expected $expected)"
  [ -s "$out/audit.txt" ] || fail "the audit VISA library wrote no report after SIG$signal"
  left=$(head -n 1 "$out/audit.txt")
  detail=$(sed -n 2p "$out/audit.txt")
  case "$detail" in
    "sessions opened 0 "*) fail "Soft opened no instrument session through the audit library ($detail)" ;;
  esac
  [ "$left" = 0 ] || fail "Soft left $left VISA objects open after SIG$signal ($detail)"
  echo "ok: SIG$signal: exit $status, nothing left open ($detail)"
done
