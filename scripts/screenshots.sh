#!/usr/bin/env bash
# Renders the soft front panel's panels into docs/ as the program draws them
# on the simulated chassis (headless).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh main tests
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target panel_screenshots
mkdir -p docs
./build/release/bin/panel_screenshots docs
