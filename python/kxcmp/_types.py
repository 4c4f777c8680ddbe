"""The values the package hands out: enumerations and read-only records."""

import enum
from typing import NamedTuple, Optional, Tuple

from . import _codes as c


class Polarity(enum.IntEnum):
    """Polarity of a channel (its comparator output is inverted or not) and
    of the interrupt and latched-interrupt outputs, with the driver's values
    (kxcmp_INVERTED_POLARITY 0, kxcmp_NORMAL_POLARITY 1)."""

    INVERTED = 0
    NORMAL = 1


class Range(enum.IntEnum):
    """Input range of a channel, with the driver's values: V10 (0) compares
    the input as it is, V100 (1) after a 10:1 divider, so that a threshold
    stands for ten times its voltage."""

    V10 = 0
    V100 = 1


class Found(NamedTuple):
    """A KX720 found by scan().

    resource: its VISA resource name, "VXI0::24::INSTR" or
        "GPIB-VXI0::24::INSTR"; slot: its slot, 0..12, or -1 when it cannot be
        determined; logical_address: 0..255; interface: the number of its
        VXI or GPIB-VXI interface; gpib_vxi: True behind a GPIB-VXI
        controller (the driver reports this for the first module found, and
        the names follow it, as the front panel and the kxcmp tool name them).
    """

    resource: str
    slot: int
    logical_address: int
    interface: int
    gpib_vxi: bool


_REGISTERS = ("raw", "conditioned", "latched")


class Readout(NamedTuple):
    """The three 16-bit input registers, bit k for channel k + 1.

    raw: set while the channel's input is above its threshold;
    conditioned: after polarity, debounce and the channel mask;
    latched: every conditioned bit that has been on since the latch was last
        cleared.
    """

    raw: int
    conditioned: int
    latched: int

    def __repr__(self) -> str:
        # In hex, as the kxcmp tool shows the registers.
        return "Readout(raw=0x%04X, conditioned=0x%04X, latched=0x%04X)" % (self.raw, self.conditioned, self.latched)

    def bits(self, name: str) -> Tuple[bool, ...]:
        """One register ("raw", "conditioned" or "latched") as 16 booleans,
        channel 1 first."""
        if name not in _REGISTERS:
            raise KeyError(name)
        value = getattr(self, name)
        return tuple(bool(value >> k & 1) for k in range(c.NUM_CHANNELS))


class Status(NamedTuple):
    """The module's status registers, each 0..255 (the low 8 bits):
    stb the status byte, esr the standard event status register (read
    first: reading it clears it, as does the check after every exchange),
    sre and ese their enable masks, oper_enable the operation status enable
    mask, oper_condition the operation condition register."""

    stb: int
    esr: int
    sre: int
    ese: int
    oper_enable: int
    oper_condition: int

    def __repr__(self) -> str:
        return "Status(%s)" % ", ".join("%s=0x%02X" % (name, getattr(self, name)) for name in self._fields)


class RegisterInterface(NamedTuple):
    """The module's register-interface switches, as the driver reads them:
    a hierarchy, in which only `enabled` is read while the interface is off
    (the others are then None), and `iack_response` only while the register
    mask is on.

    enabled: the register interface is in force; mask: the register mask is
    on (interrupts go to the controller); iack_response: the switch as the
    driver presents it (the module's own sense is the opposite);
    clear_latch: reading the latched register clears it.
    """

    enabled: bool
    mask: Optional[bool]
    iack_response: Optional[bool]
    clear_latch: Optional[bool]


class Interrupt(NamedTuple):
    """One interrupt of the module, as KX720.interrupts() hands it out.

    number: 1 for the first of each wait; time: seconds since the wait
    began, when the event was taken from the queue; status_id: the 16-bit
    Status/ID word the module sent (its logical address in bits 0-7);
    code: its event code, bits 8-14 (0x7B for a channel turning on, 0x7D for
    Request True); readout: the registers read right after it.
    """

    number: int
    time: float
    status_id: int
    code: int
    readout: Readout

    def __repr__(self) -> str:
        # The words in hex as the kxcmp tool shows them, the time to the
        # microsecond.
        return "Interrupt(number=%d, time=%.6f, status_id=0x%04X, code=0x%02X, readout=%r)" % (
            self.number, self.time, self.status_id, self.code, self.readout)
