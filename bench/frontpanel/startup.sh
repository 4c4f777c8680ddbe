#!/usr/bin/env bash
# Start-up of the soft front panel: from launching Soft to its main panel
# connected and interactive on the default simulated chassis. The title names
# the connected resource only at the end of start-up, once the configuration
# has been read back and just before the program enters its event loop, and
# it reaches the X server when that loop first runs; xwin launches Soft
# itself, so its figure runs from the launch to that title (target < 1000 ms).
# A second launch is timed to the main panel's first mapping (its title
# before it connects), against the baseline: a minimal Qt 6 Widgets window
# (bench_minimal_window, beside xwin) launched and timed the same way, run
# for run in alternation; that figure is the ratio of the medians (target
# <= 1.3). One Xvfb server serves every run; one unrecorded run of each first
# warms the file cache.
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

minimal=$(dirname "$xwin")/bench_minimal_window
minimal_title="KX720 start-up baseline"

# Sets ms to one run's figure: xwin TITLE PROGRAM ARGS...; a failed run ends
# the benchmark.
one_run() {
  local wanted=$1
  shift
  if ! ms=$("$xwin" "$wanted" 30000 --launch "$@" 2>"$errors"); then
    echo "startup: run failed: $(cat "$errors")" >&2
    exit 1
  fi
}

# The median of the arguments.
median_of() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

mapped_title="KX720 Soft Front Panel"
one_run "$title" "$soft"
one_run "$minimal_title" "$minimal" "$minimal_title"
times=()
mapped=()
base=()
for _ in $(seq "$runs"); do
  one_run "$title" "$soft"
  times+=("$ms")
  one_run "$mapped_title" "$soft"
  mapped+=("$ms")
  one_run "$minimal_title" "$minimal" "$minimal_title"
  base+=("$ms")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
n=${#times[@]}
median=$(median_of "${times[@]}")
base_median=$(median_of "${base[@]}")
mapped_median=$(median_of "${mapped[@]}")
echo "startup: runs (ms): ${times[*]}"
echo "startup: to the mapped main panel (ms): ${mapped[*]}"
echo "startup: minimal Qt window runs (ms): ${base[*]}"
echo "startup: median $median ms, min $(head -n 1 <<<"$sorted"), max $(tail -n 1 <<<"$sorted") over $n runs (target < 1000 ms)"
awk -v s="$mapped_median" -v b="$base_median" -v c="$median" 'BEGIN { r = s / b; printf "startup: to a mapped window %.3f of a minimal Qt 6 window (%s ms against %s ms; target <= 1.30: %s); connected %.3f of it\n", r, s, b, (r <= 1.3) ? "met" : "MISSED", c / b }'
