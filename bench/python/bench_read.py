"""kxcmp's KX720.read() against the three driver calls it makes, made from
C (kxbench_c_reads), in this one process, on one session of the simulated
chassis, in alternating batches; prints each batch and then the ratio of
the medians, Python over C, beside its target.

    python3 bench/python/bench_read.py BUILD_DIR [READS_PER_BATCH [BATCHES]]

BUILD_DIR is a build with KX_BENCH=ON (scripts/bench.sh makes build/bench)."""

import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

TARGET = 1.05

build = Path(sys.argv[1]).resolve()
reads = int(sys.argv[2]) if len(sys.argv) > 2 else 100
batches = int(sys.argv[3]) if len(sys.argv) > 3 else 7
os.environ["KXCMP_LIBRARY"] = str(build / "lib" / "libkxcmp.so.1")
os.environ["KXCMP_VISA_LIBRARY"] = str(build / "lib" / "libkxsim_visa.so")
os.environ["KXSIM_CHASSIS"] = ""
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

import kxcmp  # noqa: E402 - after the environment that chooses the libraries

c_side = ctypes.CDLL(str(build / "lib" / "libkxbench_c_reads.so"))
c_side.kxbench_c_reads.argtypes = [ctypes.c_uint32, ctypes.c_int, ctypes.POINTER(ctypes.c_int32)]
c_side.kxbench_c_reads.restype = ctypes.c_double


def c_batch(session: int) -> float:
    failed = ctypes.c_int32(0)
    seconds = c_side.kxbench_c_reads(session, reads, ctypes.byref(failed))
    if failed.value != 0:
        raise SystemExit("kxcmp_read_data failed: 0x%08X" % (failed.value & 0xFFFFFFFF))
    return seconds / reads


def python_batch(kx: kxcmp.KX720) -> float:
    start = time.perf_counter()
    for _ in range(reads):
        kx.read()
    return (time.perf_counter() - start) / reads


with kxcmp.open("VXI0::24::INSTR") as kx:
    python_batch(kx)  # warm-up: the first calls load and bind everything
    c_batch(kx.session)
    c_times, python_times = [], []
    for batch in range(batches):
        # Alternating which goes first evens out drifts of the machine.
        pair = (c_batch, python_batch) if batch % 2 == 0 else (python_batch, c_batch)
        for run in pair:
            (c_times if run is c_batch else python_times).append(run(kx.session if run is c_batch else kx))
        print("batch %d: C %.3f ms, Python %.3f ms per readout" % (batch + 1, c_times[-1] * 1e3,
                                                                     python_times[-1] * 1e3))

ratio = statistics.median(python_times) / statistics.median(c_times)
print("python kx.read() against three C calls (%d x %d readouts): C %.3f ms, Python %.3f ms" % (
    batches, reads, statistics.median(c_times) * 1e3, statistics.median(python_times) * 1e3))
print("python read ratio: %.3f (target <= %.2f: %s)" % (ratio, TARGET, "met" if ratio <= TARGET else "MISSED"))
