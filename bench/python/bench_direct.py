"""kxcmp's KX720.read() on a direct session (kxcmp.open(direct=True), the
direct driver libkxcmp-direct.so.1) against PyVISA sending the same SCPI to
the same simulated VISA library, in this one process, in alternating
batches. The baseline is the six program messages the driver sends for one
readout (each query followed by "*ESR?"); PyVISA sending only the three
queries is shown beside it. Prints each batch, then the ratio of the
medians, Python through the direct driver over PyVISA, beside its target.

    python3 bench/python/bench_direct.py BUILD_DIR [READS_PER_BATCH [BATCHES]]
"""

import os
import statistics
import sys
import time
from pathlib import Path

TARGET = 1.5
SAME_TRAFFIC = ("FETC:RAW?", "*ESR?", "FETC:COND?", "*ESR?", "FETCH:LATC?", "*ESR?")
QUERIES_ONLY = ("FETC:RAW?", "FETC:COND?", "FETCH:LATC?")

build = Path(sys.argv[1]).resolve()
reads = int(sys.argv[2]) if len(sys.argv) > 2 else 500
batches = int(sys.argv[3]) if len(sys.argv) > 3 else 7
visa_library = str(build / "lib" / "libkxsim_visa.so")
os.environ["KXCMP_LIBRARY"] = str(build / "lib" / "libkxcmp.so.1")
os.environ["KXCMP_VISA_LIBRARY"] = visa_library
os.environ["KXSIM_CHASSIS"] = ""
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

import pyvisa  # noqa: E402
from pyvisa.resources import MessageBasedResource  # noqa: E402

import kxcmp  # noqa: E402 - after the environment that chooses the libraries


def pyvisa_batch(instrument: MessageBasedResource, messages: tuple) -> float:
    start = time.perf_counter()
    for _ in range(reads):
        for text in messages:
            instrument.query(text)
    return (time.perf_counter() - start) / reads


def direct_batch(kx: kxcmp.KX720) -> float:
    start = time.perf_counter()
    for _ in range(reads):
        kx.read()
    return (time.perf_counter() - start) / reads


# One simulated chassis in the process: PyVISA binds the library the driver
# binds (the dynamic loader hands out one copy), on another module.
resources = pyvisa.ResourceManager(visa_library)
instrument = resources.open_resource("VXI0::40::INSTR", resource_pyclass=MessageBasedResource)
instrument.read_termination = "\n"
instrument.write_termination = "\n"
with kxcmp.open("VXI0::24::INSTR", direct=True) as kx:
    direct_batch(kx)  # warm-up: the first calls load and bind everything
    pyvisa_batch(instrument, SAME_TRAFFIC)
    direct_times, same_times, queries_times = [], [], []
    for batch in range(batches):
        runs = [lambda: direct_times.append(direct_batch(kx)),
                lambda: same_times.append(pyvisa_batch(instrument, SAME_TRAFFIC)),
                lambda: queries_times.append(pyvisa_batch(instrument, QUERIES_ONLY))]
        # Rotating which goes first evens out drifts of the machine.
        for i in range(3):
            runs[(batch + i) % 3]()
        print("batch %d: kx.read() direct %.1f us, PyVISA same six messages %.1f us, three queries %.1f us" % (
            batch + 1, direct_times[-1] * 1e6, same_times[-1] * 1e6, queries_times[-1] * 1e6))
instrument.close()
resources.close()

direct = statistics.median(direct_times)
same = statistics.median(same_times)
queries = statistics.median(queries_times)
ratio = direct / same
print("python direct kx.read() (%d x %d readouts): %.1f us; PyVISA: %.1f us the same six messages, "
      "%.1f us the three queries (ratio %.3f)" % (batches, reads, direct * 1e6, same * 1e6, queries * 1e6,
                                                direct / queries))
print("python direct read ratio: %.3f of PyVISA (target <= %.2f: %s)" % (ratio, TARGET,
                                                                       "met" if ratio <= TARGET else "MISSED"))
