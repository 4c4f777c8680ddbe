#!/usr/bin/env bash
# Builds the benchmarks in build/bench and runs them against the simulated
# chassis: the simulator's "*ESR?" pairs per second, the front-panel build
# beside a raw-VISA loop, then the library build beside the minimum its
# readiness polls impose, 100,000 session open/close cycles (handles, memory
# and time per cycle kept flat), the soft front panel's start-up under Xvfb
# (median of 15 launches to a connected main panel, against a minimal Qt 6
# window launched in alternation), the read-data panel's
# interrupt wait painting on Xvfb, and last the Python package's kx.read()
# beside the same three driver calls from C and, on a direct session, beside
# PyVISA; kxcmp monitor against a module interrupting 20,000 times a second;
# the simulator measured from outside. Extra arguments go to the two
# driver benchmarks (e.g. --benchmark_filter=read_data).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh main tests bench
# The bench workflow preset of CMakePresets.json configures build/bench and
# builds the benchmark targets, one job per processor unless the environment
# says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset bench
./build/bench/bin/bench_sim
# The same queries through the chassis server (kxsim serve), n clients on n
# modules (1, 4, 8, 16), each as a ratio to a Unix-socket ping-pong of n pairs
# measured in the same run.
./build/bench/bin/bench_server ./build/bench/bin/kxsim
# The simulator's scaling (cost against chassis size and threads, the default
# chassis' "*ESR?" pairs, the largest chassis) and the driver's scan per
# instrument on 1 and 255 modules.
./build/bench/bin/bench_scale
# The same pairs and threads measured as a program outside would, each in a
# process of its own (the library's first user there).
./build/bench/bin/bench_scale outside-pairs
./build/bench/bin/bench_scale outside-threads
./build/bench/bin/bench_scan
./build/bench/bin/bench_driver "$@"
./build/bench/bin/bench_driver_library "$@"
./build/bench/bin/bench_soak
bash bench/frontpanel/startup.sh build/bench/bin/Soft build/bench/bin/xwin "$PWD/build/bench/lib/libkxsim_visa.so"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24" ./build/bench/bin/bench_interrupts
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24" ./build/bench/bin/bench_history
# kxcmp's KX720.read() from Python beside the same three driver calls from C.
/usr/bin/python3 bench/python/bench_read.py build/bench
# kx.read() on a direct session beside PyVISA sending the same SCPI.
/usr/bin/python3 bench/python/bench_direct.py build/bench
# kxcmp monitor on a module interrupting 20,000 times a second, none lost.
/usr/bin/python3 bench/tools/bench_monitor.py build/bench
# kxgateway: queries/s with the C clients (VXI-11, HiSLIP) and pyvisa-py against one loopback TCP
# round trip, and 8 clients on two modules.
/usr/bin/python3 bench/gateway/bench_gateway.py build/bench
# The live web panel in headless chromium at 20,000 interrupts/s: first paint,
# page size, the page's record complete, paints against the browser's frame
# rate, 16 pages on one module, and the same module on a served chassis.
/usr/bin/python3 bench/gateway/bench_web.py build/bench
