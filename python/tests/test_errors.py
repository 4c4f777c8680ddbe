"""Failures as exceptions: the module's errors, refused arguments, time-outs,
a module that is lost, and bad input of every kind."""

import math
import pickle

import pytest

import kxcmp
from conftest import KX720, VI_ERROR_IO, VI_ERROR_TMO, Simulator


def test_an_instrument_error_carries_the_modules_first_entry(kx: kxcmp.KX720) -> None:
    with pytest.raises(kxcmp.InstrumentError) as raised:
        kx.write("BOGUS")
    error = raised.value
    assert isinstance(error, kxcmp.Error)
    assert (error.status, error.function, error.message) == (0xBFFC0804, "kxcmp_direct_io", "Instrument error")
    assert (error.code, error.text) == (-113, "Undefined header")
    assert str(error) == ("kxcmp_direct_io failed: 0xBFFC0804 Instrument error: "
                          "module error -113, Undefined header")
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.status, copy.code, copy.text) == (error.status, -113, "Undefined header")


NAN, INF = math.nan, math.inf


@pytest.mark.parametrize("call, status, function", [
    (lambda kx: kx.enable(17), 0xBFFC0003, "kxcmp_enable_disable_channels"),
    (lambda kx: kx.enable([]), 0xBFFC0004, "kxcmp_enable_disable_channels"),
    (lambda kx: kx.enable(list(range(1, 18))), 0xBFFC0004, "kxcmp_enable_disable_channels"),
    (lambda kx: kx.disable(70000), 0xBFFC0003, "kxcmp_enable_disable_channels"),  # beyond a ViInt16
    (lambda kx: kx.enable("odd"), 0xBFFC0003, "kxcmp_enable_disable_channels"),
    (lambda kx: kx.configure(0, threshold=1.0), 0xBFFC0002, "kxcmp_config_channels"),
    (lambda kx: kx.configure(1, threshold=NAN), 0xBFFC0004, "kxcmp_config_channels"),
    (lambda kx: kx.configure(1, threshold=INF), 0xBFFC0004, "kxcmp_config_channels"),
    (lambda kx: kx.configure(1, threshold=-INF), 0xBFFC0004, "kxcmp_config_channels"),
    (lambda kx: kx.configure(1, threshold=1e300), 0xBFFC0004, "kxcmp_config_channels"),
    (lambda kx: kx.configure(1, threshold=10 ** 400), 0xBFFC0004, "kxcmp_config_channels"),
    (lambda kx: setattr(kx.channels[1], "threshold", 9.97), 0xBFFC0004, "kxcmp_config_channels"),
    (lambda kx: setattr(kx.channels[1], "polarity", 2), 0xBFFC0005, "kxcmp_config_channels"),
    (lambda kx: setattr(kx.channels[1], "range", -1), 0xBFFC0006, "kxcmp_config_channels"),
    (lambda kx: setattr(kx, "debounce", NAN), 0xBFFC0002, "kxcmp_config_debounce"),
    (lambda kx: setattr(kx, "debounce", 1.0), 0xBFFC0002, "kxcmp_config_debounce"),
    (lambda kx: setattr(kx, "interrupt_polarity", 7), 0xBFFC0002, "kxcmp_config_interrupt_polarity"),
    (lambda kx: setattr(kx, "latched_polarity", -1), 0xBFFC0003, "kxcmp_config_interrupt_polarity"),
    (lambda kx: kx.configure_register_interface(2), 0xBFFC0002, "kxcmp_config_reg_interface"),
    (lambda kx: kx.set_status_masks(sre=256), 0xBFFC0002, "kxcmp_set_status_mask"),
    (lambda kx: kx.set_status_masks(oper=-1), 0xBFFC0004, "kxcmp_set_status_mask"),
    (lambda kx: kx.query(""), 0xBFFC0002, "kxcmp_direct_io"),
    (lambda kx: kx.query("*IDN?\0*RST"), 0xBFFC0002, "kxcmp_direct_io"),
    (lambda kx: kx.write("INP:OFFS 1 \u00b5V"), 0xBFFC0002, "kxcmp_direct_io"),
    (lambda kx: kxcmp.open(""), 0xBFFC0001, "kxcmp_init"),
    (lambda kx: kxcmp.open(KX720, reset=3), 0xBFFC0003, "kxcmp_init"),
])
def test_refused_arguments_send_nothing(kx: kxcmp.KX720, sim: Simulator, call, status: int,
                                        function: str) -> None:
    with pytest.raises(kxcmp.ArgumentError) as raised:
        call(kx)
    assert isinstance(raised.value, ValueError)
    assert (raised.value.status, raised.value.function) == (status, function)
    assert raised.value.message == "Error in Parameter %d" % (status & 0xF)
    assert all("?" in t for t in sim.commands())  # at most the read-back of a setter


@pytest.mark.parametrize("call", [
    lambda kx: kx.enable(1.5), lambda kx: kx.enable(["1"]), lambda kx: kx.enable(True), lambda kx: kx.enable(None),
    lambda kx: kx.configure(1, threshold="1.0"), lambda kx: kx.configure(1, threshold=True),
    lambda kx: setattr(kx.channels[1], "enabled", 1), lambda kx: setattr(kx, "debounce", "fast"),
    lambda kx: kx.query(5), lambda kx: kx.write(None), lambda kx: kx.set_status_masks(sre=1.0),
    lambda kx: kx.interrupts(count="3"), lambda kx: kx.interrupts(timeout="5"), lambda kx: kxcmp.open(24),
    lambda kx: kxcmp.command_log(None).__enter__(),
])
def test_wrong_types_are_type_errors(kx: kxcmp.KX720, sim: Simulator, call) -> None:
    with pytest.raises(TypeError):
        call(kx)
    assert sim.traffic() == []


def test_huge_texts(kx: kxcmp.KX720, sim: Simulator) -> None:
    # More than the module's 4096-byte input buffer: it drops the message
    # with a device-dependent error, which the driver's check lets pass.
    kx.write("*ESE 1;" * 200000)
    assert kx.errors() == [(-363, "Input buffer overrun")]
    # A reply longer than the driver's 1024 characters is cut there.
    reply = b"x" * 5000 + b"\n"
    assert sim.lib.kxsim_force_reply(0, 24, b"*IDN?", reply, len(reply), 1) == 0
    assert kx.query("*IDN?") == "x" * 1024


def test_a_time_out_is_a_timeout_error(kx: kxcmp.KX720, sim: Simulator) -> None:
    # A query reads its reply itself once the status byte shows it (and a
    # command goes through the driver's direct I/O).
    for call, function in ((lambda: kx.query("*IDN?"), "viRead"), (lambda: kx.write("*CLS"), "kxcmp_direct_io")):
        sim.fail("viRead" if function == "viRead" else "viWrite", VI_ERROR_TMO)
        with pytest.raises(kxcmp.Timeout) as raised:
            call()
        assert isinstance(raised.value, TimeoutError) and isinstance(raised.value, kxcmp.Error)
        assert (raised.value.status, raised.value.function) == (VI_ERROR_TMO, function)
        assert raised.value.message == "Timeout expired before operation completed."


def test_a_lost_module_fails_every_call_and_still_closes(sim: Simulator) -> None:
    kx = kxcmp.open(KX720)
    for n in range(1, 4):
        sim.fail("viWrite", VI_ERROR_IO, n)
    for call in (kx.read, kx.status, lambda: kx.enable("all")):
        with pytest.raises(kxcmp.Error) as raised:
            call()
        assert type(raised.value) is kxcmp.Error and raised.value.status == VI_ERROR_IO
    kx.close()
    assert sim.handles() == 0


# ---- Queries: refusals within the timeout, replies that never come ---------

@pytest.mark.parametrize("text", ["BOGUS?", "INP:DEBB?", "*IDN?;BOGUS"])
def test_a_refused_query_raises_at_once_and_leaves_the_module_clean(kx: kxcmp.KX720, sim: Simulator,
                                                                    text: str) -> None:
    # A timeout far beyond the suite's own: the query must end because the
    # module refused it, not because the wait ran out.
    kx.timeout = 600000
    with pytest.raises(kxcmp.InstrumentError) as raised:
        kx.query(text)
    assert (raised.value.code, raised.value.text) == (-113, "Undefined header")
    assert raised.value.errors == ((-113, "Undefined header"),) and raised.value.emptied
    # The query, its check or not, then the queue read to its end.
    assert sim.traffic()[0] == text
    assert sim.traffic()[-6:] == ["*ESR?", "SYST:ERR?", "*ESR?", "*ESR?", "SYST:ERR?", "*ESR?"]
    status = kx.status()
    assert status.esr & 0x34 == 0 and status.stb & 0x04 == 0
    kx.enable(3)  # the next command finds nothing of it
    assert kx.query("INP:MASK? 3") == "1"


def test_a_query_without_reply_raises_timeout_naming_it_and_is_cleared(kx: kxcmp.KX720, sim: Simulator) -> None:
    assert kx.timeout == 2000
    kx.timeout = 50
    assert sim.lib.kxsim_force_reply(0, 24, b"INP:DEB?", b"", 0, 1) == 0
    with pytest.raises(kxcmp.Timeout) as raised:
        kx.query("INP:DEB?")
    assert isinstance(raised.value, TimeoutError)
    assert (raised.value.status, raised.value.function) == (VI_ERROR_TMO, "kxcmp_direct_io")
    assert "no reply within the timeout of 50 ms; the query was cleared" in str(raised.value)
    assert kx.query("INP:DEB?") == "9.6e-06"


def test_ctrl_c_during_the_wait_clears_the_query(kx: kxcmp.KX720, sim: Simulator) -> None:
    import _thread
    import threading
    kx.timeout = None
    assert sim.lib.kxsim_force_reply(0, 24, b"INP:DEB?", b"", 0, 1) == 0
    interrupter = threading.Timer(0.05, _thread.interrupt_main)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            kx.query("INP:DEB?")
    finally:
        interrupter.join()
    assert kx.query("INP:DEB?") == "9.6e-06"


@pytest.mark.parametrize("call, status, words", [
    (lambda kx: kx.configure(1, threshold=12.0), 0xBFFC0004, "threshold takes volts from -10.0 to 9.96, not 12.0"),
    (lambda kx: kx.configure([1, 2], threshold=[1.0, -10.5]), 0xBFFC0004,
     "threshold takes volts from -10.0 to 9.96, not -10.5"),
    (lambda kx: setattr(kx.channels[4], "threshold", NAN), 0xBFFC0004,
     "threshold takes volts from -10.0 to 9.96, not nan"),
    (lambda kx: setattr(kx, "debounce", 1.0), 0xBFFC0002, "debounce takes seconds from 9.6e-06 to 0.6291456, not 1.0"),
    (lambda kx: kx.configure(1, polarity=2), 0xBFFC0005, "polarity takes Polarity.NORMAL (1) or Polarity.INVERTED"),
    (lambda kx: kx.configure(1, range=5), 0xBFFC0006, "range takes Range.V10 (0) or Range.V100 (1), not 5"),
    (lambda kx: kx.enable(17), 0xBFFC0003, "17 is not a channel 1..16"),
    (lambda kx: kx.enable("1-17"), 0xBFFC0003, "CHANNELS '1-17': '17' is not a channel 1..16"),
    (lambda kx: kx.enable("4-2"), 0xBFFC0003, "CHANNELS '4-2': the range '4-2' runs backwards"),
    (lambda kx: kx.disable("1,,3"), 0xBFFC0003, "CHANNELS '1,,3' has an empty entry"),
    (lambda kx: kx.configure("x", threshold=1.0), 0xBFFC0002, "CHANNELS 'x': 'x' is not a channel 1..16"),
])
def test_range_errors_name_the_range_in_the_tools_words(kx: kxcmp.KX720, sim: Simulator, call, status: int,
                                                        words: str) -> None:
    with pytest.raises(kxcmp.ArgumentError) as raised:
        call(kx)
    assert raised.value.status == status
    assert words in str(raised.value)
    assert sim.traffic() == []
