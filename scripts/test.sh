#!/usr/bin/env bash
# Builds and runs every test: a normal build, then its installation,
# out-of-tree consumers and Debian packages (tests/install/check.sh), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# tests under ThreadSanitizer, a build of the benchmarks, and a short run of
# the fuzz targets (clang/libFuzzer). Each build is a workflow preset of
# CMakePresets.json (configure, build, test) in its own directory:
# build/release, build/asan, build/tsan, build/bench, build/fuzz. The release
# suite runs with the machine's clocks a minute after boot, as on a machine
# that has just started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh all

# Presets cannot ask for the number of processors: builds and tests run as
# parallel as the environment says, one job per processor unless it says
# otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# Runs a command with the monotonic and boot-time clocks a minute after boot
# (a Linux time namespace: root and Linux 5.6 or later), so that code which
# takes "a long time since boot" for granted fails here, not on the next new
# machine.
young_clock() {
  local offset
  offset=$((60 - $(cut -d' ' -f1 /proc/uptime | cut -d. -f1)))
  if unshare --time --monotonic "$offset" --boottime "$offset" true 2>/dev/null; then
    unshare --time --fork --monotonic "$offset" --boottime "$offset" -- "$@"
  else
    echo "test.sh: no time namespace here (it needs root); the release suite runs on the machine's own clock"
    "$@"
  fi
}

cmake --preset release
cmake --build --preset release
young_clock ctest --preset release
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
