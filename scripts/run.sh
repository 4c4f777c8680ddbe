#!/usr/bin/env bash
# Builds the driver, the simulated chassis and the soft front panel, then
# runs the main job on the simulated demonstration chassis (sim/chassis/
# demo.chassis: inputs that swing across their thresholds, a KX720 whose
# register interface is in force): with a display, the soft front panel,
# which connects to the KX720; without one, `kxcmp monitor`, which shows the
# module's registers after each of its next interrupts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target kxcmp_tool kxsim_visa soft xwin
export KXCMP_VISA_LIBRARY="$PWD/build/release/lib/libkxsim_visa.so"
export KXSIM_CHASSIS="$PWD/sim/chassis/demo.chassis"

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
  cat <<'TXT'
The soft front panel on the simulated demonstration chassis. To watch the
module's interrupts: Select Channels... > Enable All > Close, then
Read Data... > Wait for Interrupts.
TXT
  exec ./build/release/bin/Soft
fi
echo "No display: running kxcmp monitor on the same chassis instead."
./build/release/bin/kxcmp monitor VXI0::24::INSTR --count 10
