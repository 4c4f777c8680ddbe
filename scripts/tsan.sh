#!/usr/bin/env bash
# The simulator's tests and the driver's thread tests under ThreadSanitizer:
# a build of its own in build/tsan (only the targets these tests need), then
# every simulator test and the driver's ThreadsTest cases of both builds.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${KX_JOBS:-4}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TSAN=ON
cmake --build build/tsan -j "$jobs" --target sim_tests sim_chassis_probe sim_visa_program \
  driver_tests_library driver_tests_frontpanel
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R '^sim\.|^(library|frontpanel)\.ThreadsTest\.' \
  -E '^sim\.pyvisa$' "$@"
