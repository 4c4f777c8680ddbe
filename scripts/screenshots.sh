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
# The gateway's web pages in Debian's headless chromium.
cmake --build --preset release -j "$(nproc)" --target kxgateway kxsim kxsim_visa kxcmp_tool
KXGATEWAY=build/release/bin/kxgateway KXSIM=build/release/bin/kxsim KXCMP=build/release/bin/kxcmp \
  KXSIM_VISA="$PWD/build/release/lib/libkxsim_visa.so" /usr/bin/python3 tests/gateway/web_screenshots.py docs
