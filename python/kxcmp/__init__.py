"""The KX720 comparator and interrupt module from Python: a typed layer on
the driver libkxcmp.so.1 (ctypes, nothing beyond the standard library).

    import kxcmp
    with kxcmp.open("VXI0::24::INSTR") as kx:
        kx.enable("all")
        print(kx.read())

The driver is found through KXCMP_LIBRARY (a path) when that is set, and
then nowhere else; otherwise the installed libkxcmp.so.1, then the build
tree when the package runs from a checkout. The driver chooses its VISA
library itself (KXCMP_VISA_LIBRARY, else the installed VISA, last the
simulated chassis beside it); interrupts are waited for on that same
library.

Failures are exceptions: Error and its subclasses InstrumentError,
ArgumentError (also a ValueError), Timeout (also a TimeoutError),
LockRefused (a Timeout: another program kept the module locked) and
LibraryNotFound. Statuses that succeed with a remark are issued as
warnings of the category kxcmp.Warning.

Programs may share a module: every call holds the module's VISA lock for
its exchanges, and `with kx.lock():` holds it across a block of calls (see
KX720). Calls on one session must not overlap.
"""

from ._errors import ArgumentError, Error, InstrumentError, LibraryNotFound, LockRefused, Timeout, Warning
from ._instrument import KX720
from ._opening import command_log, open, scan
from ._types import Found, Interrupt, Polarity, Range, Readout, RegisterInterface, Status
from ._version import __version__

__all__ = [
    "__version__",
    "scan", "Found", "open", "KX720", "command_log",
    "Polarity", "Range", "Readout", "Status", "RegisterInterface", "Interrupt",
    "Error", "InstrumentError", "ArgumentError", "Timeout", "LockRefused", "LibraryNotFound", "Warning",
]

# The public classes show under the package's name (kxcmp.Error, not
# kxcmp._errors.Error) in tracebacks and reprs.
for _name in __all__:
    _value = globals()[_name]
    if isinstance(_value, type):
        _value.__module__ = __name__
del _name, _value
