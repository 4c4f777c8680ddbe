#!/usr/bin/env bash
# Start-up of the soft front panel: from launching Soft to its main panel
# connected and interactive on the default simulated chassis. The title names
# the connected resource only at the end of start-up, once the configuration
# has been read back and just before the program enters its event loop, and
# it reaches the X server when that loop first runs; xwin launches Soft
# itself, so its figure runs from the launch to that title. One Xvfb server
# serves every run; one unrecorded run first warms the file cache.
#
#   startup.sh SOFT XWIN SIM_LIB [RUNS]    (RUNS defaults to 15)
set -uo pipefail

if [ "${1:-}" != --inner ]; then
  [ $# -ge 3 ] || { echo "usage: startup.sh SOFT XWIN SIM_LIB [RUNS]" >&2; exit 2; }
  command -v xvfb-run >/dev/null || { echo "startup: xvfb-run is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1366x768x24 -nolisten tcp" bash "$0" --inner "$@"
fi
shift
soft=$1 xwin=$2 sim=$3 runs=${4:-15}
title="KX720 Soft Front Panel - VXI0::24::INSTR - VISA: $(basename "$sim") (KX720 simulated chassis)"

unset KXSIM_CHASSIS QT_QPA_PLATFORM
export KXCMP_VISA_LIBRARY=$sim

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# Sets ms to one run's figure; a failed run ends the benchmark.
one_run() {
  if ! ms=$("$xwin" "$title" 30000 --launch "$soft" 2>"$errors"); then
    echo "startup: run failed: $(cat "$errors")" >&2
    exit 1
  fi
}

one_run
times=()
for _ in $(seq "$runs"); do
  one_run
  times+=("$ms")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
n=${#times[@]}
median=$(printf '%s\n' "$sorted" | awk -v n="$n" '{ v[NR] = $1 } END { print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }')
echo "startup: runs (ms): ${times[*]}"
echo "startup: median $median ms, min $(head -n 1 <<<"$sorted"), max $(tail -n 1 <<<"$sorted") over $n runs (target < 1000 ms)"
