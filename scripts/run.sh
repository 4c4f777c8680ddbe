#!/usr/bin/env bash
# Builds the driver and the simulated chassis and runs the main job on it:
# list the KX720 modules of the chassis and ask the first for its identity.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target kxcmp_tool kxsim_visa
export KXCMP_VISA_LIBRARY="$PWD/build/release/lib/libkxsim_visa.so"
./build/release/bin/kxcmp scan
./build/release/bin/kxcmp query VXI0::24::INSTR "*IDN?"
