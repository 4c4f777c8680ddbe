"""Channels, module settings and the readout: every settable property read
back from the module, and the commands the driver sent for them."""

import pytest

import kxcmp
from conftest import Simulator

N, I = kxcmp.Polarity.NORMAL, kxcmp.Polarity.INVERTED


def test_channels_are_numbered_1_to_16(kx: kxcmp.KX720) -> None:
    assert list(kx.channels) == list(range(1, 17)) and len(kx.channels) == 16
    assert kx.channels[16].number == 16
    for key in (0, 17, -1, "1", 1.0, True, None):
        with pytest.raises(KeyError):
            kx.channels[key]


@pytest.mark.parametrize("name, values, expected", [
    ("enabled", [True, False], [True, False]),
    ("threshold", [-2.5, 9.96, -10.0, 0.1], [-2.48, 9.96, -10.0, 0.12]),  # the module's 0.04 V steps
    ("polarity", [I, N], [I, N]),
    ("range", [kxcmp.Range.V100, kxcmp.Range.V10], [kxcmp.Range.V100, kxcmp.Range.V10]),
])
def test_channel_properties_round_trip(kx: kxcmp.KX720, name: str, values: list, expected: list) -> None:
    for value, readback in zip(values, expected):
        setattr(kx.channels[5], name, value)
        got = getattr(kx.channels[5], name)
        assert got == readback and type(got) is type(readback)
    # The neighbours keep their power-on settings.
    assert (kx.channels[4].enabled, kx.channels[4].threshold, kx.channels[4].polarity,
            kx.channels[4].range) == (False, 0.0, N, kxcmp.Range.V10)


def test_setting_one_channel_setting_keeps_the_others(kx: kxcmp.KX720, sim: Simulator) -> None:
    kx.configure(7, threshold=-2.5, polarity=I, range=kxcmp.Range.V100)
    sim.lib.kxsim_traffic_clear()
    kx.channels[7].threshold = 1.0
    assert sim.commands()[-1] == "INP:OFFS 1.000000, (@7);POL INV, (@7);RANG 100, (@7)"
    assert (kx.channels[7].polarity, kx.channels[7].range) == (I, kxcmp.Range.V100)


@pytest.mark.parametrize("name, values, expected", [
    ("debounce", [0.001, 9.6e-06, 0.6291456], [0.0009984, 9.6e-06, 0.6291456]),
    ("interrupt_polarity", [I, N], [I, N]),
    ("latched_polarity", [I, N], [I, N]),
])
def test_module_properties_round_trip(kx: kxcmp.KX720, name: str, values: list, expected: list) -> None:
    for value, readback in zip(values, expected):
        setattr(kx, name, value)
        assert getattr(kx, name) == pytest.approx(readback)


def test_the_two_output_polarities_are_set_independently(kx: kxcmp.KX720, sim: Simulator) -> None:
    kx.latched_polarity = I
    kx.interrupt_polarity = I
    kx.latched_polarity = N
    assert sim.commands()[-1] == "OUTP:POL:EXT:LATC NORM;:OUTP:POL:EXT:INT INV"
    assert (kx.interrupt_polarity, kx.latched_polarity) == (I, N)


def test_configure_lists_channels_in_one_call(kx: kxcmp.KX720, sim: Simulator) -> None:
    kx.configure([3, 1], threshold=[1.0, -1.0], polarity=I, range=kxcmp.Range.V100)
    assert sim.commands() == ["INP:OFFS 1.000000, (@3);POL INV, (@3);RANG 100, (@3)",
                              "INP:OFFS -1.000000, (@1);POL INV, (@1);RANG 100, (@1)"]
    # A setting left out keeps each channel's own value, read first.
    sim.lib.kxsim_traffic_clear()
    kx.configure((1, 3), polarity=N)
    assert sim.commands()[-2:] == ["INP:OFFS -1.000000, (@1);POL NORM, (@1);RANG 100, (@1)",
                                   "INP:OFFS 1.000000, (@3);POL NORM, (@3);RANG 100, (@3)"]
    kx.configure("all", threshold=2.0)
    assert [kx.channels[n].threshold for n in (1, 3, 16)] == [2.0] * 3
    sim.lib.kxsim_traffic_clear()
    kx.configure("all")  # nothing to set: nothing sent
    assert sim.traffic() == []
    with pytest.raises(ValueError):
        kx.configure([1, 2], threshold=[1.0])


@pytest.mark.parametrize("channels, command", [
    (3, "INP:MASK 1, (@3)"),
    ([3, 4, 16], "INP:MASK 1, (@3,4,16)"),
    (range(1, 3), "INP:MASK 1, (@1,2)"),
    ("all", "INP:MASK 1, (@1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)"),
])
def test_enable_takes_an_int_an_iterable_or_all(kx: kxcmp.KX720, sim: Simulator, channels: object,
                                                 command: str) -> None:
    kx.enable(channels)  # type: ignore[arg-type]
    kx.disable(channels)  # type: ignore[arg-type]
    assert sim.commands() == [command, command.replace("MASK 1", "MASK 0")]


def test_register_interface_follows_its_hierarchy(kx: kxcmp.KX720, sim: Simulator) -> None:
    assert kx.register_interface == kxcmp.RegisterInterface(False, None, None, None)
    kx.configure_register_interface(True, mask=True, iack_response=False, clear_latch=True)
    assert sim.commands()[-1:] == ["INHOUSE:PSEUDO 1;:INHOUSE:REG_ENABLE 1;:INHOUSE:CLEAR_LATCH 1;:INHOUSE:REGINT 1"]
    # The interface itself comes into force at the next power cycle.
    assert not kx.register_interface.enabled
    assert sim.lib.kxsim_power_cycle(0, 24) == 0
    kx.configure_register_interface(True, mask=True, iack_response=True, clear_latch=True)
    assert kx.register_interface == kxcmp.RegisterInterface(True, True, True, True)
    kx.configure_register_interface(True, mask=False, clear_latch=False)
    assert kx.register_interface == kxcmp.RegisterInterface(True, False, None, False)


def test_read_gives_the_three_registers(kx: kxcmp.KX720, sim: Simulator) -> None:
    sim.input(1, 5.0)
    sim.input(16, 5.0)
    kx.enable(1)
    sim.lib.kxsim_advance(0.001)  # past the debounce time
    readout = kx.read()
    assert readout == kxcmp.Readout(raw=0x8001, conditioned=0x0001, latched=0x0001)
    assert sim.commands() == ["INP:MASK 1, (@1)", "FETC:RAW?", "FETC:COND?", "FETCH:LATC?"]
    assert readout.bits("raw") == (True,) + (False,) * 14 + (True,)
    assert readout.bits("conditioned") == readout.bits("latched") == (True,) + (False,) * 15
    with pytest.raises(KeyError):
        readout.bits("status")
