"""The package's names, the scan, opening and closing, and the utility
calls, on the simulated chassis."""

import math
import os
import pydoc
import warnings
from pathlib import Path

import pytest

import kxcmp
from conftest import HANDLE_ALL, KX720, VI_ERROR_INV_OBJECT, Simulator

PUBLIC = {
    "__version__", "scan", "Found", "open", "KX720", "command_log", "Polarity", "Range", "Readout", "Status",
    "RegisterInterface", "Interrupt", "Error", "InstrumentError", "ArgumentError", "Timeout",
    "LockRefused", "LibraryNotFound", "Warning",
}


def test_the_public_names_and_the_version_of_the_driver_in_use() -> None:
    assert set(kxcmp.__all__) == PUBLIC
    assert all(hasattr(kxcmp, name) for name in PUBLIC)
    assert (Path(kxcmp.__file__).parent / "py.typed").is_file()
    # The driver under test is libkxcmp.so.1 -> libkxcmp.so.1.3.0.
    assert os.path.realpath(os.environ["KXCMP_LIBRARY"]).endswith("libkxcmp.so." + kxcmp.__version__)
    assert (kxcmp.Polarity.INVERTED, kxcmp.Polarity.NORMAL, kxcmp.Range.V10, kxcmp.Range.V100) == (0, 1, 0, 1)
    assert kxcmp.Error.__module__ == "kxcmp"


@pytest.mark.parametrize("chassis, found", [
    (None, [kxcmp.Found("VXI0::24::INSTR", 3, 24, 0, False), kxcmp.Found("VXI0::40::INSTR", 6, 40, 0, False)]),
    ("gpib-vxi", None),
    ("two-interfaces", [kxcmp.Found("VXI0::24::INSTR", 3, 24, 0, False),
                        kxcmp.Found("VXI1::16::INSTR", -1, 16, 1, False)]),
])
def test_scan_lists_every_kx720(sim: Simulator, chassis: str, found: list) -> None:
    sim.load(chassis)
    result = kxcmp.scan()
    if found is None:  # behind a GPIB-VXI controller
        assert result and all(f.gpib_vxi and f.resource.startswith("GPIB-VXI0::") for f in result)
    else:
        assert result == found


def test_a_system_without_instruments_or_without_a_kx720(sim: Simulator) -> None:
    sim.load_text("")
    with pytest.raises(kxcmp.Error) as raised:
        kxcmp.scan()
    assert raised.value.status == 0xBFFF0011 and raised.value.function == "kxcmp_scan_chassis"
    sim.load_text("interface VXI 0\ndevice la 0 slot 0 manf 0xF0A model 0x001\n")
    assert kxcmp.scan() == []
    with pytest.raises(kxcmp.Error, match="no KX720 found"):
        kxcmp.open()


def test_open_takes_the_first_kx720_and_the_block_closes_it(sim: Simulator) -> None:
    with kxcmp.open() as kx:
        assert kx.resource == KX720 and kx.session > 0
        assert sim.handles() == 2  # the session and the resource manager opened for it
    assert kx.session == 0 and sim.handles() == 0
    kx.close()  # again: nothing happens


def test_opening_checks_identity_and_resets_on_request(sim: Simulator) -> None:
    with pytest.raises(kxcmp.Error) as raised:
        kxcmp.open("VXI0::32::INSTR")  # another maker's instrument
    assert raised.value.status == 0xBFFC0800
    with kxcmp.open("VXI0::32::INSTR", id_query=False):
        pass
    with pytest.raises(kxcmp.Error) as raised:
        kxcmp.open("VXI0::99::INSTR")
    assert raised.value.status == 0xBFFF0011
    with kxcmp.open(KX720, reset=True):
        assert sim.commands() == ["*RST"]
    assert sim.handles() == 0


def test_utility_calls(kx: kxcmp.KX720, sim: Simulator) -> None:
    assert kx.revision == ("1.3", "2.10")
    assert kx.query("*IDN?") == "KX Instruments,KX720,0720024,2.10"
    kx.write("*ESE 60")
    assert kx.query(b"*ESE?") == "60"
    assert kx.query("*ESE 61") == ""  # no "?": a command
    kx.enable(3)
    kx.reset()
    assert not kx.channels[3].enabled
    assert "*RST" in sim.commands()


def test_self_test_passes(kx: kxcmp.KX720) -> None:
    assert kx.self_test() == (0, "PASSED")


def test_the_error_queue(kx: kxcmp.KX720) -> None:
    # Three execution errors: the failure takes them all, oldest first, and
    # leaves the queue and the event status register clean.
    with pytest.raises(kxcmp.InstrumentError) as raised:
        kx.write("INP:RANG 5, (@1);:INP:RANG 7, (@2);:INP:RANG 9, (@3)")
    assert raised.value.code == -224
    assert raised.value.errors == ((-224, "Illegal parameter value"),) * 3 and raised.value.emptied
    assert str(raised.value).endswith("module error -224, Illegal parameter value; then -224, Illegal parameter "
                                      "value; -224, Illegal parameter value")
    assert kx.error() == (0, "No error")
    assert kx.errors() == []
    assert kx.status().esr == 0


def test_status_registers_and_masks(kx: kxcmp.KX720, sim: Simulator) -> None:
    kx.set_status_masks(sre=32, ese=60, oper=1)
    assert sim.commands() == ["*SRE 32", "*ESE 60", "STAT:OPER:ENAB 1"]
    status = kx.status()
    assert (status.sre, status.ese, status.oper_enable, status.oper_condition) == (32, 60, 1, 0)
    with pytest.raises(kxcmp.InstrumentError):
        kx.write("BOGUS")
    assert kx.status().stb & 0x04 == 0  # the failure read the only entry
    kx.set_status_masks()
    assert kx.status() == kxcmp.Status(0, 0, 0, 0, 0, 0)
    sim.lib.kxsim_traffic_clear()
    kx.clear_status()
    assert sim.commands() == ["*CLS"]


def test_command_log_is_on_only_inside_the_block(kx: kxcmp.KX720, tmp_path: Path) -> None:
    log = tmp_path / "commands.log"
    with kxcmp.command_log(log):
        kx.write("*ESE 4")
    kx.write("*ESE 8")
    assert log.read_text() == "*ESE 4\n*ESR?\n"
    with pytest.raises(RuntimeError):
        with kxcmp.command_log(str(log)):
            kx.enable(1)
            raise RuntimeError("the block fails")
    kx.enable(2)
    assert log.read_text() == "INP:MASK 1, (@1)\n*ESR?\n"
    with pytest.raises(kxcmp.ArgumentError):
        with kxcmp.command_log(tmp_path / ("x" * 200)):
            pass
    # A file that cannot be created: refused, and the log is off again.
    with pytest.raises(kxcmp.Error) as raised:
        with kxcmp.command_log(tmp_path / "no such directory" / "commands.log"):
            pass
    assert raised.value.status == 0xBFFC0806
    kx.write("*ESE 16")


def test_a_closed_kx720_refuses_every_call_but_close(sim: Simulator) -> None:
    kx = kxcmp.open(KX720)
    kx.close()
    calls = [
        lambda: kx.reset(), lambda: kx.self_test(), lambda: kx.revision, lambda: kx.write("*CLS"),
        lambda: kx.query("*IDN?"), lambda: kx.error(), lambda: kx.errors(), lambda: kx.channels[1].enabled,
        lambda: kx.channels[1].threshold, lambda: setattr(kx.channels[2], "range", kxcmp.Range.V100),
        lambda: kx.configure(1, threshold=1.0), lambda: kx.enable("all"), lambda: kx.disable(1),
        lambda: kx.debounce, lambda: setattr(kx, "debounce", 0.001), lambda: kx.interrupt_polarity,
        lambda: setattr(kx, "latched_polarity", kxcmp.Polarity.NORMAL), lambda: kx.register_interface,
        lambda: kx.configure_register_interface(True), lambda: kx.read(), lambda: kx.status(),
        lambda: kx.set_status_masks(), lambda: kx.clear_status(), lambda: kx.interrupts(),
        # Bad arguments on a closed session: the closed session is reported.
        lambda: kx.enable(1.5), lambda: kx.query(5),
    ]
    for call in calls:
        with pytest.raises(kxcmp.Error) as raised:
            call()
        assert raised.value.status == VI_ERROR_INV_OBJECT
    kx.close()
    assert sim.handles(HANDLE_ALL) == 0


def test_a_session_that_fails_to_close_can_be_closed_again(sim: Simulator) -> None:
    kx = kxcmp.open(KX720)
    sim.fail("viClose", 0xBFFF003E)
    with pytest.raises(kxcmp.Error) as raised:
        kx.close()
    assert raised.value.status == 0xBFFF0016  # VI_ERROR_CLOSING_FAILED
    assert kx.session != 0 and kx.query("*ESE?") == "0"
    kx.close()
    assert kx.session == 0 and sim.handles() == 0
    # Inside a failing block the failure to close is a warning beside it.
    sim.fail("viClose", 0xBFFF003E)
    with pytest.raises(KeyError), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with kxcmp.open(KX720) as kx:
            raise KeyError("the block fails")
    assert [w.category for w in caught] == [kxcmp.Warning]
    kx.close()


def test_reprs_show_state_as_the_tool_does(kx: kxcmp.KX720, sim: Simulator) -> None:
    assert repr(kx) == "<KX720 VXI0::24::INSTR no channel enabled>"
    kx.enable("1,3")
    assert repr(kx) == "<KX720 VXI0::24::INSTR channels 1,3 enabled>"
    kx.enable("5-8")
    kx.configure(3, threshold=2.5, polarity=kxcmp.Polarity.INVERTED, range=kxcmp.Range.V100)
    assert repr(kx) == "<KX720 VXI0::24::INSTR channels 1,3,5-8 enabled>"
    assert repr(kx.channels[3]) == "<Channel 3 of VXI0::24::INSTR threshold 2.52 V, INVERTED, V100, enabled>"
    assert repr(kx.channels[2]) == "<Channel 2 of VXI0::24::INSTR threshold 0 V, NORMAL, V10, disabled>"
    lines = repr(kx.channels).splitlines()
    assert lines[0] == "<ChannelMap of VXI0::24::INSTR"
    assert lines[3] == " 3  threshold 2.52 V, INVERTED, V100, enabled"
    assert len(lines) == 17 and lines[16] == "16  threshold 0 V, NORMAL, V10, disabled>"
    assert repr(kxcmp.Readout(4095, 0, 0x8001)) == "Readout(raw=0x0FFF, conditioned=0x0000, latched=0x8001)"
    interrupt = kxcmp.Interrupt(1, 0.41952716399987366, 31512, 0x7B, kxcmp.Readout(1, 1, 1))
    assert repr(interrupt) == ("Interrupt(number=1, time=0.419527, status_id=0x7B18, code=0x7B, "
                               "readout=Readout(raw=0x0001, conditioned=0x0001, latched=0x0001))")
    assert repr(kxcmp.Status(0x44, 0x20, 0, 0x3C, 0, 1)) == (
        "Status(stb=0x44, esr=0x20, sre=0x00, ese=0x3C, oper_enable=0x00, oper_condition=0x01)")
    kx.close()
    assert repr(kx) == "<KX720 VXI0::24::INSTR closed>"
    assert repr(kx.channels[3]) == "<Channel 3 of VXI0::24::INSTR (closed)>"


@pytest.mark.parametrize("channels, enabled", [
    ("all", list(range(1, 17))), ("1-4", [1, 2, 3, 4]), ("1,3,5-16", [1, 3] + list(range(5, 17))),
    ("16,2-3,2", [2, 3, 16]), ("7", [7]), ([9, 10], [9, 10]), (12, [12]),
])
def test_channel_sets_take_the_tools_syntax(kx: kxcmp.KX720, sim: Simulator, channels, enabled) -> None:
    kx.enable(channels)
    assert [n for n in kx.channels if kx.channels[n].enabled] == enabled
    kx.configure(channels, threshold=1.0)
    assert {kx.channels[n].threshold for n in enabled} == {1.0}
    kx.disable(channels)
    assert not any(kx.channels[n].enabled for n in kx.channels)


def test_the_timeout_is_an_option_of_open_and_an_attribute(sim: Simulator) -> None:
    with kxcmp.open(KX720, timeout=250) as kx:
        assert kx.timeout == 250
        kx.timeout = None
        assert kx.timeout is None and kx.query("*ESE?") == "0"
        for bad in (0, -1, math.inf, math.nan):
            with pytest.raises(ValueError):
                kx.timeout = bad
        with pytest.raises(TypeError):
            kx.timeout = "2s"
    with pytest.raises(ValueError):
        kxcmp.open(KX720, timeout=0)
    assert sim.handles() == 0


def test_help_documents_the_channels_and_the_timeout() -> None:
    text = pydoc.render_doc(kxcmp.KX720, renderer=pydoc.plaintext)
    for words in ("channels", "The 16 channels by number", "timeout", "\"1,3,5-16\""):
        assert words in text, words
