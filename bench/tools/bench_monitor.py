"""kxcmp monitor on a module that interrupts 20,000 times a second (channel 1
a 50 us square wave, one interrupt per rise), on the in-process simulated
chassis in real time: each round takes --count N interrupts as CSV and
checks that none was lost (no overflow on stderr, N lines numbered 1..N).
The figure is the rate at which the monitor showed them, from the seconds
of its first and last line, against the rate the module raised them.

    python3 bench/tools/bench_monitor.py BUILD_DIR [COUNT [ROUNDS]]
"""

import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

TARGET = 20000.0
PERIOD = 1.0 / TARGET

build = Path(sys.argv[1]).resolve()
count = int(sys.argv[2]) if len(sys.argv) > 2 else 40000
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3

chassis = ("interface VXI 0\n"
           "kx720 la 24 slot 3 pseudo 1\n"
           "input all constant -5\n"
           "input 1 square offset 0 amplitude 5 period %.9f\n"
           "setup INHOUSE:REG_ENABLE 1;:INP:MASK 1, (@1)\n" % PERIOD)
rates = []
with tempfile.TemporaryDirectory() as scratch:
    path = Path(scratch) / "fast.chassis"
    path.write_text(chassis)
    env = dict(os.environ, KXSIM_CHASSIS=str(path), KXCMP_VISA_LIBRARY=str(build / "lib" / "libkxsim_visa.so"))
    for round_number in range(rounds):
        run = subprocess.run([str(build / "bin" / "kxcmp"), "monitor", "VXI0::24::INSTR", "--count", str(count),
                              "--format", "csv", "--no-header"], env=env, capture_output=True, text=True,
                             timeout=120)
        lines = run.stdout.splitlines()
        if run.returncode != 0 or run.stderr or len(lines) != count or not lines[-1].startswith("%d," % count):
            sys.exit("bench_monitor: round %d lost interrupts or failed (exit %d, %d lines): %s" % (
                round_number + 1, run.returncode, len(lines), run.stderr.strip()))
        first = float(lines[0].split(",")[1])
        last = float(lines[-1].split(",")[1])
        rates.append((count - 1) / (last - first))
        print("round %d: %d interrupts in %.3f s, %.0f per second, none lost" % (
            round_number + 1, count, last - first, rates[-1]))

rates.sort()
median = statistics.median(rates)
print("kxcmp monitor: median %.0f interrupts/s, min %.0f, max %.0f over %d rounds of %d, none lost; "
      "the module raised %.0f/s (ratio %.3f; target >= %.0f: %s)" % (
          median, rates[0], rates[-1], rounds, count, TARGET, median / TARGET, TARGET,
          "met" if median >= 0.98 * TARGET else "MISSED"))
