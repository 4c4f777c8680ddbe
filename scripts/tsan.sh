#!/usr/bin/env bash
# The simulator's tests and the driver's thread tests under ThreadSanitizer:
# the tsan workflow preset (a build of its own in build/tsan, only the targets
# these tests need), then every simulator test and the driver's ThreadsTest
# cases of both builds. scripts/test.sh runs the same preset.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh main tests
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset tsan
