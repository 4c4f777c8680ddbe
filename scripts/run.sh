#!/usr/bin/env bash
# Builds the driver, the simulated chassis and the soft front panel, then
# runs the main job on the simulated demonstration chassis (sim/chassis/
# demo.chassis: inputs that swing across their thresholds, a KX720 whose
# register interface is in force): with a display, the soft front panel,
# which connects to the KX720; without one, `kxcmp monitor`, which shows the
# module's registers after each of its next interrupts. The chassis is a
# served one (`kxsim serve` on the default socket), so that other programs
# see the same modules while it runs; a server that already answers there is
# used as it is, and one this script started is stopped when the panel or
# the monitor ends. Beside it runs kxgateway, whose web pages show the live
# panel of each KX720 in a browser (read-only, on 127.0.0.1); the script
# prints the panel's address and stops the gateway when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh main
cmake --preset release
# With the gateway and the man pages: everything `cmake --install` copies.
cmake --build --preset release -j "$(nproc)" --target kxcmp_tool kxcmp_direct kxsim_visa kxsim soft xwin kxgateway kxcmp_install_docs
export KXCMP_VISA_LIBRARY="$PWD/build/release/lib/libkxsim_visa.so"
export KXSIM_SERVER=default

kxsim=./build/release/bin/kxsim
server=
gateway=
cleanup() {
  if [ -n "$gateway" ]; then kill "$gateway" 2>/dev/null || true; wait "$gateway" 2>/dev/null || true; fi
  if [ -n "$server" ]; then
    "$kxsim" stop >/dev/null 2>&1 || kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if ! "$kxsim" status >/dev/null 2>&1; then
  "$kxsim" serve "$PWD/sim/chassis/demo.chassis" 2>>build/release/kxsim-serve.log &
  server=$!
  for _ in $(seq 100); do
    "$kxsim" status >/dev/null 2>&1 && break
    kill -0 "$server" 2>/dev/null || { cat build/release/kxsim-serve.log >&2; exit 1; }
    sleep 0.05
  done
fi
echo "Other programs join this chassis while it runs: KXSIM_SERVER=default build/release/bin/kxcmp read VXI0::24::INSTR"

# The gateway on the same chassis: port 8080 when it is free, else any.
gateway_log=build/release/kxgateway.log
url=
for port in 8080 0; do
  ./build/release/bin/kxgateway --no-portmap --http-port "$port" 2>"$gateway_log" &
  gateway=$!
  for _ in $(seq 200); do
    url=$(sed -n 's/^kxgateway: live panel of inst0: //p' "$gateway_log")
    [ -n "$url" ] && grep -q "web pages at" "$gateway_log" && break
    kill -0 "$gateway" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$url" ] && break
  wait "$gateway" 2>/dev/null || true
  gateway=
done
if [ -n "$url" ]; then
  echo "The live panel of the KX720 in a browser (read-only; kxgateway(1) for writes): $url"
else
  echo "kxgateway did not start (its log: $gateway_log); going on without the web panel." >&2
fi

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
  ./build/release/bin/Soft
  exit
fi
echo "No display: running kxcmp monitor on the same chassis instead."
./build/release/bin/kxcmp monitor VXI0::24::INSTR --count 10
if [ -n "$url" ] && [ -t 0 ]; then
  echo "The live panel stays at $url until you press Enter."
  read -r _
fi
