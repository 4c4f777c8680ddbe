#!/usr/bin/env bash
# Builds the benchmarks in build/bench and runs them against the simulated
# chassis: the simulator's "*ESR?" pairs per second, the front-panel build
# beside a raw-VISA loop, then the library build beside the minimum its
# readiness polls impose. Extra arguments go to the two driver benchmarks
# (e.g. --benchmark_filter=read_data).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON -DKX_TESTS=OFF
cmake --build build/bench -j "$(nproc)" --target bench_sim bench_driver bench_driver_library
./build/bench/bin/bench_sim
./build/bench/bin/bench_driver "$@"
./build/bench/bin/bench_driver_library "$@"
