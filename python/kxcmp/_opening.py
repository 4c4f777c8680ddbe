"""The package's entry points beside the KX720 class: finding the KX720s of
the system (scan), opening one (open) and the process-wide command log
(command_log)."""

import contextlib
import ctypes
import os
import sys
import warnings
from typing import Iterator, List, Optional, Union

from . import _codes as c
from . import _lock, _prompt
from ._arguments import _checked_lock_timeout, _checked_timeout, _switch, _text
from ._instrument import _SCAN_CAPACITY, DEFAULT_LOCK_TIMEOUT_MS, DEFAULT_TIMEOUT_MS, KX720
from ._errors import Error
from ._library import direct_driver, driver, loaded_drivers, opened
from ._status import check, error_for, message, refuse
from ._types import Found

_SCPI_LOG, _NO_SCPI_LOG = 0, 1

def scan() -> List[Found]:
    """Every KX720 of every VXI and GPIB-VXI interface, in the order VISA
    finds them; sends nothing to any module. Instruments of another maker or
    model are skipped. A system without any VXI instrument at all is an
    error for the driver (kxcmp.Error with VI_ERROR_RSRC_NFOUND, 0xBFFF0011);
    one with instruments but no KX720 gives []."""
    logical = (c.ViInt16 * _SCAN_CAPACITY)()
    slots = (c.ViInt16 * _SCAN_CAPACITY)()
    interfaces = (c.ViInt16 * _SCAN_CAPACITY)()
    count = c.ViInt16()
    gpib_vxi = c.ViInt16()
    check("kxcmp_scan_chassis", driver().kxcmp_scan_chassis(logical, slots, interfaces, ctypes.byref(count),
                                                            ctypes.byref(gpib_vxi)))
    behind_gpib = gpib_vxi.value == 1
    form = "GPIB-VXI%d::%d::INSTR" if behind_gpib else "VXI%d::%d::INSTR"
    return [Found(form % (interfaces[i], logical[i]), slots[i], logical[i], interfaces[i], behind_gpib)
            for i in range(max(count.value, 0))]


def open(resource: Optional[str] = None, *, id_query: bool = True, reset: bool = False,  # noqa: A001
         timeout: Optional[float] = DEFAULT_TIMEOUT_MS, direct: bool = False,
         lock_timeout: float = DEFAULT_LOCK_TIMEOUT_MS) -> KX720:
    """Opens a session on a KX720 and clears its interface.

    resource: a VISA resource name such as "VXI0::24::INSTR"; None takes the
        first KX720 that scan() finds.
    id_query: check the manufacturer ID (0xD61) and model code (0x2D0).
    reset: reset the module ("*RST") after opening.
    timeout: how long query() waits for a reply, in milliseconds (None: no
        limit); KX720.timeout changes it later.
    direct: open it on the direct driver, libkxcmp-direct.so.1, and make every
        call of the session through it: no readiness polling before each
        transfer (about 1 ms each in libkxcmp.so.1), each transfer bounded by
        the VISA timeout of 5 s instead, driver revision "1.4" and that
        build's own statuses for refused arguments. For scripts that read
        fast; libkxcmp.so.1 stays the default.
    lock_timeout: how long to wait for a lock another program holds on the
        module, in milliseconds (KX720.lock_timeout changes it later); the
        open itself waits for it too, within the same time, and raises
        kxcmp.LockRefused when it runs out.

    The KX720 is a context manager that closes the session at the end of
    the block. Other programs may use the module meanwhile (see KX720).
    """
    function = "kxcmp_init"
    if resource is None:
        found = scan()
        if not found:
            raise Error(c.VI_ERROR_RSRC_NFOUND, "kxcmp_scan_chassis", message(c.VI_ERROR_RSRC_NFOUND),
                        "no KX720 found")
        resource = found[0].resource
    if not isinstance(resource, str):
        raise TypeError("resource must be a str or None, not %s" % type(resource).__name__)
    name = _text(resource, function, 1, "resource")
    timeout = _checked_timeout(timeout)  # before anything is opened
    lock_timeout = _checked_lock_timeout(lock_timeout)
    id_switch = _switch(id_query, function, 2, "id_query")
    reset_switch = _switch(reset, function, 3, "reset")
    # The driver's open clears the module's interface, which another
    # program's lock refuses at once: then the package opens a session of its
    # own with the lock (see _lock.open_locked). The reset is made under the
    # lock.
    session = c.ViSession(0)
    if not isinstance(direct, bool):
        raise TypeError("direct must be a bool, not %s" % type(direct).__name__)
    lib = direct_driver() if direct else driver()
    # A reset switch other than 0 or 1 goes to the driver, which refuses it.
    status = lib.kxcmp_init(name, id_switch, 0 if reset_switch == 1 else reset_switch, ctypes.byref(session))
    own_rm = 0
    if c.unsigned(status) == c.VI_ERROR_RSRC_LOCKED:
        own_rm, locked_session = _lock.open_locked(name, lock_timeout, id_switch == 1)
        session.value, status = locked_session, c.VI_SUCCESS
    if c.is_failure(status):
        raise error_for(status, function, 0)
    opened(session.value, direct)
    instrument = KX720(resource, session.value, timeout, lock_timeout)
    instrument._own_rm = own_rm
    if status > 0:
        warnings.warn(Warning(status, function, message(status, session.value)), stacklevel=2)
    if reset_switch:
        try:
            instrument.reset()
        except BaseException:
            instrument.close()
            raise
    return instrument


@contextlib.contextmanager
def command_log(path: Union[str, "os.PathLike[str]", bytes]) -> Iterator[None]:
    """Logs every command the driver writes to any module, one line each,
    into the file at path (at most 127 bytes; created or emptied now) for
    the length of the with block, and switches the log off again at its end,
    however the block ends. The log is process-wide, in libkxcmp.so.1 and in
    the direct driver when a session has loaded it before the block (open a
    direct session first to have its commands logged). A file that cannot be
    created raises kxcmp.Error (kxcmp_ERROR_OPENING_LOG, 0xBFFC0806), and the
    log is switched off again first: the driver would otherwise keep trying
    to write it and fail every later command."""
    function = "kxcmp_enable_disable_SCPILog"
    data = os.fsencode(path)
    if b"\0" in data:
        refuse(function, 2, "the path contains a NUL character")
    # Each driver appends its own lines to the file, line by line.
    libraries = loaded_drivers()
    for lib in libraries:
        status = lib.kxcmp_enable_disable_SCPILog(_SCPI_LOG, data)
        if c.is_failure(status):
            for each in libraries:
                each.kxcmp_enable_disable_SCPILog(_NO_SCPI_LOG, b"")
            check(function, status)
    _prompt.log_path = data
    try:
        yield
    finally:
        _prompt.log_path = None
        statuses = [lib.kxcmp_enable_disable_SCPILog(_NO_SCPI_LOG, b"") for lib in libraries]
        if sys.exc_info()[0] is None:
            for status in statuses:
                check(function, status)
