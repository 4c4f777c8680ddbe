"""kxcmp.open(direct=True): sessions on the direct driver, libkxcmp-direct.so.1,
beside sessions on libkxcmp.so.1 in the same process."""

import os
from pathlib import Path

import pytest

import kxcmp
import kxcmp._library
from conftest import HANDLE_ALL, Simulator


def test_a_direct_session_makes_every_call_through_the_direct_driver(sim: Simulator) -> None:
    with kxcmp.open("VXI0::24::INSTR") as library, kxcmp.open("VXI0::40::INSTR", direct=True) as direct:
        # Each session keeps its own driver, whichever was opened last.
        assert library.revision[0] == "1.3"
        assert direct.revision[0] == "1.4"
        loaded = os.path.realpath(kxcmp._library.driver(direct.session)._name)
        assert loaded == os.path.realpath(Path(os.environ["KXCMP_LIBRARY"]).parent / "libkxcmp-direct.so.1")
        direct.enable([1, 2])
        assert direct.channels[1].enabled and direct.channels[2].enabled
        assert not library.channels[1].enabled
        # A module error on the direct session is read back through it.
        with pytest.raises(kxcmp.InstrumentError) as raised:
            direct.write("NO:SUCH:COMMAND")
        assert raised.value.code == -113
        assert "INP:MASK 1, (@1,2)" in sim.commands()
    assert sim.handles(HANDLE_ALL) == 0


def test_the_direct_driver_reads_the_same_registers(sim: Simulator) -> None:
    sim.load_text("interface VXI 0\nkx720 la 24 slot 3\ninput all constant 5\n")
    with kxcmp.open("VXI0::24::INSTR", reset=True) as library:
        library.enable([1, 2, 3])
        expected = library.read()
    with kxcmp.open("VXI0::24::INSTR", direct=True) as direct:
        assert direct.read() == expected
        assert sim.commands()[-3:] == ["FETC:RAW?", "FETC:COND?", "FETCH:LATC?"]


def test_the_command_log_covers_a_loaded_direct_driver(sim: Simulator, tmp_path: Path) -> None:
    log = tmp_path / "commands.log"
    with kxcmp.open("VXI0::24::INSTR") as library, kxcmp.open("VXI0::40::INSTR", direct=True) as direct:
        with kxcmp.command_log(log):
            library.write("*ESE 4")
            direct.write("*ESE 8")
        direct.write("*ESE 16")
    assert log.read_text() == "*ESE 4\n*ESR?\n*ESE 8\n*ESR?\n"


def test_direct_must_be_a_bool(sim: Simulator) -> None:
    with pytest.raises(TypeError):
        kxcmp.open("VXI0::24::INSTR", direct=1)  # type: ignore[arg-type]
    assert sim.handles(HANDLE_ALL) == 0


def test_interrupts_on_a_direct_session(sim: Simulator) -> None:
    sim.load("demo")
    with kxcmp.open("VXI0::24::INSTR", direct=True) as kx:
        taken = list(kx.interrupts(count=3))
        assert [irq.number for irq in taken] == [1, 2, 3]
        assert all(irq.status_id == 0x7B18 for irq in taken)
        # The three registers were read after each.
        assert sim.commands()[-3:] == ["FETC:RAW?", "FETC:COND?", "FETCH:LATC?"]
    assert sim.handles(HANDLE_ALL) == 0
