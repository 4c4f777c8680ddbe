#!/usr/bin/env bash
# Renders the soft front panel's panels into docs/ as the program draws them
# on the simulated chassis (headless).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target panel_screenshots
mkdir -p docs
./build/release/bin/panel_screenshots docs
