"""Fixtures of the package's tests: the simulated chassis, reached through
its control functions on the very library the driver binds.

The tests need KXCMP_LIBRARY (the driver) and KXCMP_VISA_LIBRARY (the
simulator, libkxsim_visa.so) set to paths; CTest sets both, and
KXCMP_TEST_FAKE_VISA to a second VISA library that knows no session."""

import ctypes
import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, Iterator, List, Optional

import pytest

import kxcmp

SOURCE = Path(__file__).resolve().parents[2]
CHASSIS = SOURCE / "sim" / "chassis"
PYTHON_DIR = SOURCE / "python"
KX720 = "VXI0::24::INSTR"

# Operation identifiers of kxsim_fail_call: the driver's operations in the
# order of platform/visa/visa_operations.h.
OPS = {name: i for i, name in enumerate((
    "viOpenDefaultRM", "viOpen", "viClose", "viSetAttribute", "viGetAttribute", "viFindRsrc", "viFindNext",
    "viWrite", "viRead", "viIn16", "viClear", "viStatusDesc", "viEnableEvent", "viDisableEvent",
    "viDiscardEvents", "viWaitOnEvent"))}
HANDLE_ALL, HANDLE_RM, HANDLE_INSTR, HANDLE_FIND, HANDLE_EVENT = range(5)
SQUARE = 1

VI_ERROR_IO = 0xBFFF003E
VI_ERROR_TMO = 0xBFFF0015
VI_ERROR_NENABLED = 0xBFFF002F
VI_ERROR_INV_OBJECT = 0xBFFF000E
VI_EVENT_VXI_SIGP = 0x3FFF2020


def _signed(status: int) -> int:
    return ctypes.c_int32(status).value


class Simulator:
    """The control functions of libkxsim_visa.so, and a few of its VISA
    operations, with their C prototypes."""

    def __init__(self, path: str) -> None:
        self.path = path
        lib = ctypes.CDLL(path)
        i16, u16, dbl, cp = ctypes.c_int16, ctypes.c_uint16, ctypes.c_double, ctypes.c_char_p
        prototypes = {
            "kxsim_load_chassis": ([cp], ctypes.c_int32),
            "kxsim_load_chassis_file": ([cp], ctypes.c_int32),
            "kxsim_power_cycle": ([i16, i16], ctypes.c_int32),
            "kxsim_set_input": ([i16, i16, i16, ctypes.c_int, dbl, dbl, dbl], ctypes.c_int32),
            "kxsim_signal": ([i16, i16, u16, dbl], ctypes.c_int32),
            "kxsim_use_virtual_time": ([ctypes.c_int], ctypes.c_int32),
            "kxsim_now": ([], dbl),
            "kxsim_advance": ([dbl], ctypes.c_int32),
            "kxsim_fail_call": ([ctypes.c_int, ctypes.c_uint, ctypes.c_int32], ctypes.c_int32),
            "kxsim_force_reply": ([i16, i16, cp, cp, ctypes.c_size_t, ctypes.c_uint], ctypes.c_int32),
            "kxsim_clear_faults": ([], None),
            "kxsim_traffic_count": ([], ctypes.c_size_t),
            "kxsim_traffic_get": ([ctypes.c_size_t, cp, ctypes.c_size_t], ctypes.c_long),
            "kxsim_traffic_clear": ([], None),
            "kxsim_open_handles": ([ctypes.c_int], ctypes.c_int),
            "viWaitOnEvent": ([ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p,
                               ctypes.POINTER(ctypes.c_uint32)], ctypes.c_int32),
        }
        for name, (args, result) in prototypes.items():
            getattr(lib, name).argtypes = args
            getattr(lib, name).restype = result
        self.lib = lib

    def load(self, name: Optional[str] = None, virtual: bool = True) -> None:
        """A fresh chassis: the default one, or sim/chassis/NAME.chassis."""
        if name is None:
            assert self.lib.kxsim_load_chassis(None) == 0
        else:
            assert self.lib.kxsim_load_chassis_file(str(CHASSIS / (name + ".chassis")).encode()) == 0
        self.lib.kxsim_use_virtual_time(1 if virtual else 0)

    def load_text(self, description: str) -> None:
        assert self.lib.kxsim_load_chassis(description.encode()) == 0

    def fail(self, operation: str, status: int, nth: int = 1) -> None:
        assert self.lib.kxsim_fail_call(OPS[operation], nth, _signed(status)) == 0

    def handles(self, kind: int = HANDLE_ALL) -> int:
        return self.lib.kxsim_open_handles(kind)

    def traffic(self) -> List[str]:
        out = []
        for i in range(self.lib.kxsim_traffic_count()):
            buf = ctypes.create_string_buffer(70000)
            self.lib.kxsim_traffic_get(i, buf, len(buf))
            out.append(buf.value.decode("latin-1"))
        return out

    def commands(self) -> List[str]:
        """The traffic without the "*ESR?" checks that follow every exchange."""
        return [t for t in self.traffic() if t != "*ESR?"]

    def queueing(self, session: int) -> bool:
        """Whether VXI signal events are queued on the session (a wait on a
        session without queueing gives VI_ERROR_NENABLED at once)."""
        event = ctypes.c_uint32(0)
        status = self.lib.viWaitOnEvent(session, VI_EVENT_VXI_SIGP, 0, None, ctypes.byref(event))
        return ctypes.c_uint32(status).value != VI_ERROR_NENABLED

    def input(self, channel: int, volts: float) -> None:
        assert self.lib.kxsim_set_input(0, 24, channel, 0, volts, 0.0, 0.0) == 0

    def signal(self, status_id: int, delay: float) -> None:
        assert self.lib.kxsim_signal(0, 24, status_id, delay) == 0


@pytest.fixture(scope="session")
def simulator() -> Simulator:
    path = os.environ.get("KXCMP_VISA_LIBRARY", "")
    if "kxsim_visa" not in path or not os.environ.get("KXCMP_LIBRARY"):
        pytest.fail("set KXCMP_LIBRARY to the driver and KXCMP_VISA_LIBRARY to libkxsim_visa.so (CTest does)")
    return Simulator(path)


@pytest.fixture
def sim(simulator: Simulator) -> Iterator[Simulator]:
    """The default chassis in virtual time; no handle may stay open."""
    simulator.load()
    yield simulator
    simulator.lib.kxsim_clear_faults()
    left = simulator.handles()
    simulator.load()
    assert left == 0, "handles left open"


@pytest.fixture
def kx(sim: Simulator) -> Iterator[kxcmp.KX720]:
    """A session on VXI0::24::INSTR, with the traffic of its opening cleared."""
    with kxcmp.open(KX720) as instrument:
        sim.lib.kxsim_traffic_clear()
        yield instrument


def run_python(arguments: List[str], env: Optional[Dict[str, str]] = None, timeout: float = 60,
               **options: object) -> "subprocess.CompletedProcess[str]":
    """The system interpreter on a script or -c text, with this package on
    its path and the environment given on top of the test's own."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = str(PYTHON_DIR)
    environment.update(env or {})
    return subprocess.run([sys.executable] + arguments, env=environment, capture_output=True, text=True,
                          timeout=timeout, **options)  # type: ignore[call-overload]
