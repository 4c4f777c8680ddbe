#!/usr/bin/env bash
# Builds and runs every test: a normal build, then its installation,
# out-of-tree consumers and Debian packages (tests/install/check.sh), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run
# of the fuzz targets (clang/libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
# Install, consume and package the release build.
bash tests/install/check.sh build/release

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKX_FUZZ=ON -DKX_TESTS=OFF
# Only the fuzz targets: the rest is built and tested above.
cmake --build build/fuzz -j "$jobs" --target kx720_fuzzer gateway_fuzzer
ctest --test-dir build/fuzz --output-on-failure -L fuzz
