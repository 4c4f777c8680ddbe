#!/usr/bin/env bash
# Builds the driver, the simulated chassis and the soft front panel, then
# runs the main job on the simulated chassis: with a display, the soft front
# panel, which connects to the first KX720 of the default chassis; without
# one, the command-line job (list the KX720 modules of the chassis and ask the
# first for its identity).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target kxcmp_tool kxsim_visa soft xwin
export KXCMP_VISA_LIBRARY="$PWD/build/release/lib/libkxsim_visa.so"

# xwin exits 2 when it cannot open the display and 1 when it can but finds no
# window of that title (none can carry this one); --keep leaves every window
# alone.
display_reachable() {
  [ -n "${DISPLAY:-}" ] || return 1
  local status=0
  ./build/release/bin/xwin $'\x01kx720 display probe' 0 --keep >/dev/null 2>&1 || status=$?
  [ "$status" -eq 1 ]
}

if display_reachable; then
  exec ./build/release/bin/Soft
fi
echo "No display: running the command-line job instead."
./build/release/bin/kxcmp scan
./build/release/bin/kxcmp query VXI0::24::INSTR "*IDN?"
