#!/usr/bin/env bash
# Builds and runs every test: a normal build, then its installation,
# out-of-tree consumers and Debian packages (tests/install/check.sh), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer, a build of the benchmarks, and a short run of
# the fuzz targets (clang/libFuzzer). Each build is a workflow preset of
# CMakePresets.json (configure, build, test) in its own directory:
# build/release, build/asan, build/tsan, build/bench, build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

# Presets cannot ask for the number of processors: builds and tests run as
# parallel as the environment says, one job per processor unless it says
# otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

cmake --workflow --preset release
# Install, consume and package the release build.
bash tests/install/check.sh build/release

cmake --workflow --preset asan
# The simulator's and the driver's threaded tests under ThreadSanitizer.
cmake --workflow --preset tsan

# The benchmarks are built, not run (scripts/bench.sh runs them), so that
# they keep up with the code they measure.
cmake --workflow --preset bench

# Only the fuzz targets: the rest is built and tested above.
cmake --workflow --preset fuzz
