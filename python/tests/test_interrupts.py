"""Waiting for interrupts: on the demonstration chassis, with signals the
simulator raises at set moments of its virtual time, and every way of
leaving the loop, each of which must disable the queueing and leave no
event open."""

import ctypes
import math
import os
import signal
import subprocess
import sys
import time
import warnings
from typing import Iterator

import pytest

import kxcmp
import kxcmp._visa
from conftest import HANDLE_EVENT, KX720, OPS, PYTHON_DIR, VI_ERROR_INV_OBJECT, VI_ERROR_IO, VI_ERROR_TMO, Simulator

INTERRUPT = 0x7B18  # code 0x7B from logical address 24
REQUEST_TRUE = 0x7D18
OTHER = 0x1218


def assert_cleaned_up(sim: Simulator, kx: kxcmp.KX720) -> None:
    assert sim.handles(HANDLE_EVENT) == 0
    assert not sim.queueing(kx.session)


@pytest.fixture
def demo(sim: Simulator) -> Iterator[kxcmp.KX720]:
    """The demonstration chassis: eight channels enabled, the register
    interface in force, interrupts whenever an input crosses its threshold."""
    sim.load("demo")
    with kxcmp.open(KX720) as kx:
        yield kx


def test_interrupts_on_the_demonstration_chassis(demo: kxcmp.KX720, sim: Simulator) -> None:
    taken = list(demo.interrupts(count=3))
    assert [irq.number for irq in taken] == [1, 2, 3]
    assert all(irq.code == 0x7B and irq.status_id == INTERRUPT for irq in taken)
    assert all(isinstance(irq.readout, kxcmp.Readout) and irq.readout.conditioned & 0xFF00 == 0 for irq in taken)
    assert taken[0].time <= taken[1].time <= taken[2].time
    assert_cleaned_up(sim, demo)
    # A second wait numbers from 1 again.
    assert [irq.number for irq in demo.interrupts(count=2)] == [1, 2]
    assert_cleaned_up(sim, demo)


def test_every_way_out_of_the_loop_cleans_up(demo: kxcmp.KX720, sim: Simulator) -> None:
    for irq in demo.interrupts():
        break
    assert_cleaned_up(sim, demo)

    with pytest.raises(ZeroDivisionError):
        for irq in demo.interrupts(count=5):
            1 / 0
    assert_cleaned_up(sim, demo)

    kept = demo.interrupts()
    assert next(kept).number == 1 and sim.queueing(demo.session)
    kept.close()
    assert_cleaned_up(sim, demo)

    demo.disable("all")
    with pytest.raises(kxcmp.Timeout) as raised:
        for irq in demo.interrupts(timeout=1.0):
            pass
    assert isinstance(raised.value, TimeoutError) and raised.value.status == VI_ERROR_TMO
    assert_cleaned_up(sim, demo)


def test_the_time_out_starts_again_with_each_interrupt(kx: kxcmp.KX720, sim: Simulator) -> None:
    begin = sim.lib.kxsim_now()
    for delay in (0.4, 0.8, 1.2):
        sim.signal(INTERRUPT, delay)
    sim.signal(REQUEST_TRUE, 1.6)
    taken = []
    with pytest.raises(kxcmp.Timeout, match="4 taken"):
        for irq in kx.interrupts(timeout=0.5):
            taken.append(irq.code)
    assert taken == [0x7B, 0x7B, 0x7B, 0x7D]
    assert sim.lib.kxsim_now() - begin == pytest.approx(2.1, abs=0.11)
    assert_cleaned_up(sim, kx)


def test_other_signals_are_dropped_and_do_not_restart_the_time_out(kx: kxcmp.KX720, sim: Simulator) -> None:
    sim.signal(OTHER, 0.3)
    sim.signal(INTERRUPT, 0.7)
    with pytest.raises(kxcmp.Timeout, match="0 taken"):
        list(kx.interrupts(timeout=0.5))
    with pytest.raises(kxcmp.Timeout, match="within 0 s"):
        list(kx.interrupts(timeout=0))  # only what is queued already, which is nothing
    # Without a time-out the wait goes on for as long as it takes.
    sim.signal(INTERRUPT, 30.0)
    assert [irq.code for irq in kx.interrupts(count=2, timeout=None)] == [0x7B, 0x7B]
    assert_cleaned_up(sim, kx)


def test_a_full_queue_is_a_warning(kx: kxcmp.KX720, sim: Simulator) -> None:
    sim.signal(INTERRUPT, 0.1)  # once the wait has begun
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for irq in kx.interrupts(count=2):
            for _ in range(1001):  # the queue holds 1000
                sim.signal(INTERRUPT, 0.0)
    assert [w.category for w in caught] == [kxcmp.Warning]
    assert caught[0].message.status == 0x3FFF000C and caught[0].message.function == "viWaitOnEvent"
    assert_cleaned_up(sim, kx)


def test_a_module_lost_during_the_wait(demo: kxcmp.KX720, sim: Simulator) -> None:
    sim.fail("viWaitOnEvent", VI_ERROR_IO, 2)
    with pytest.raises(kxcmp.Error) as raised:
        list(demo.interrupts(count=5))
    assert (raised.value.status, raised.value.function) == (VI_ERROR_IO, "viWaitOnEvent")
    assert_cleaned_up(sim, demo)
    # The session closed inside the loop: the wait ends at its next turn.
    with pytest.raises(kxcmp.Error) as raised:
        for irq in demo.interrupts():
            demo.close()
    assert raised.value.status == VI_ERROR_INV_OBJECT
    assert sim.handles() == 0


@pytest.mark.parametrize("arguments, error", [
    ({"count": 0}, ValueError), ({"count": -1}, ValueError), ({"count": True}, TypeError),
    ({"timeout": -1.0}, ValueError), ({"timeout": math.nan}, ValueError), ({"timeout": math.inf}, ValueError),
])
def test_bad_arguments_are_refused_before_anything_is_enabled(kx: kxcmp.KX720, sim: Simulator, arguments: dict,
                                                             error: type) -> None:
    with pytest.raises(error):
        kx.interrupts(**arguments)
    assert not sim.queueing(kx.session)


def test_the_wait_uses_the_visa_library_that_holds_the_session(kx: kxcmp.KX720, sim: Simulator,
                                                               monkeypatch: pytest.MonkeyPatch) -> None:
    assert kxcmp._visa.bound_library(kx.session).name == sim.path
    # With the driver's own list of names: a second VISA that is loaded too
    # but does not know the session is passed over.
    fake = os.environ.get("KXCMP_TEST_FAKE_VISA")
    if not fake:
        pytest.skip("KXCMP_TEST_FAKE_VISA names no second VISA library")
    ctypes.CDLL(fake)
    monkeypatch.delenv("KXCMP_VISA_LIBRARY")
    monkeypatch.setattr(kxcmp._visa, "VISA_LIBRARY_NAMES", (fake, "libnot_loaded_visa.so", sim.path))
    assert kxcmp._visa.bound_library(kx.session).name == sim.path
    monkeypatch.setattr(kxcmp._visa, "VISA_LIBRARY_NAMES", (fake,))
    with pytest.raises(kxcmp.LibraryNotFound, match="does not know session"):
        kxcmp._visa.bound_library(kx.session)


CTRL_C_SCRIPT = r"""
import ctypes, os, threading, time, kxcmp
sim = ctypes.CDLL(os.environ["KXCMP_VISA_LIBRARY"])
sim.kxsim_calls.restype = ctypes.c_ulong
kx = kxcmp.open("VXI0::24::INSTR")

def announce():  # once the loop is inside viWaitOnEvent
    while sim.kxsim_calls(WAIT_ON_EVENT) == 0:
        time.sleep(0.01)
    print("waiting", flush=True)

threading.Thread(target=announce, daemon=True).start()
try:
    for irq in kx.interrupts(timeout=None):
        print("interrupt", flush=True)
except KeyboardInterrupt:
    event = ctypes.c_uint32()
    waited = sim.viWaitOnEvent(kx.session, 0x3FFF2020, 0, None, ctypes.byref(event)) & 0xFFFFFFFF
    print("interrupted: events %d, queueing %s" % (sim.kxsim_open_handles(4), hex(waited)), flush=True)
kx.close()
print("left %d" % sim.kxsim_open_handles(0))
""".replace("WAIT_ON_EVENT", str(OPS["viWaitOnEvent"]))


def test_ctrl_c_during_a_wait(sim: Simulator) -> None:
    environment = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), KXSIM_CHASSIS="")
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_SCRIPT], env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout is not None and child.stdout.readline() == "waiting\n"
        time.sleep(0.2)  # a few slices into the wait, in real time; nothing arrives
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert out == "interrupted: events 0, queueing 0xbfff002f\nleft 0\n"  # VI_ERROR_NENABLED
