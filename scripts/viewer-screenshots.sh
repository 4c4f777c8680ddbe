#!/usr/bin/env bash
# Renders docs/gtkwave-record.png and docs/pulseview-record.png: a recording
# of the demonstration chassis (kxcmp monitor --record) opened in GTKWave with
# its save file and in PulseView, each a real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh main tests viewers
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target kxcmp_tool kxsim_visa

work=$(mktemp -d /tmp/kx720-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export KXCMP_VISA_LIBRARY=$PWD/build/release/lib/libkxsim_visa.so
export KXSIM_CHASSIS=$PWD/sim/chassis/demo.chassis
./build/release/bin/kxcmp monitor VXI0::24::INSTR --count 40 --gtkw --record "$work/interrupts.vcd" >/dev/null
./build/release/bin/kxcmp monitor VXI0::24::INSTR --count 40 --record "$work/interrupts.sr" >/dev/null

# A display of our own: Xvfb picks a free number and writes it to fd 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1200x860x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# The viewers start from settings of their own (PulseView restores the
# sessions of its last run).
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_CONFIG_HOME"

# Starts a viewer, waits (20 s at most) for its top window (the one with a
# class whose name holds `title`), lets it draw, and saves that window as
# `png`.
shoot() {
  local title=$1 png=$2
  shift 2
  "$@" >"$work/viewer.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  local geometry=""
  for _ in $(seq 200); do
    geometry=$(xwininfo -root -children 2>/dev/null | grep "$title[^\"]*\": (\"" | grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*' | head -n1 || true)
    [ -n "$geometry" ] && break
    sleep 0.1
  done
  [ -n "$geometry" ] || { echo "no $title window; its output:" >&2; cat "$work/viewer.log" >&2; exit 1; }
  sleep 3  # the first paint of the waves
  xwd -root -silent | convert xwd:- -crop "$geometry" +repage "$png"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$png ($geometry)"
}
shoot "GTKWave - " docs/gtkwave-record.png gtkwave "$work/interrupts.gtkw"
shoot "interrupts.sr - PulseView" docs/pulseview-record.png env QT_QPA_PLATFORM=xcb pulseview "$work/interrupts.sr"
