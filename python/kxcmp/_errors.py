"""The exceptions and the warning the package raises for the driver's
statuses."""

import builtins
from typing import Optional, Sequence, Tuple


class Error(Exception):
    """A driver or VISA call failed.

    Attributes:
        status: the status as the driver's header writes it, an unsigned
            32-bit value such as 0xBFFC0804 (kxcmp_ERROR_INSTRUMENT_ERROR).
        function: the C function that returned it, e.g. "kxcmp_config_channels".
        message: the driver's own text for the status (kxcmp_error_message).
        detail: what the package adds, e.g. the argument concerned; "" when
            nothing.
    """

    def __init__(self, status: int, function: str, message: str, detail: str = "") -> None:
        # BaseException's own initialiser: for the classes that also derive
        # from OSError this keeps errno and strerror out of the way.
        Exception.__init__(self, status, function, message, detail)
        self.status: int = status & 0xFFFFFFFF
        self.function: str = function
        self.message: str = message
        self.detail: str = detail

    def __str__(self) -> str:
        text = "%s failed: 0x%08X %s" % (self.function, self.status, self.message)
        if self.detail:
            text += " (%s)" % self.detail
        return text


class InstrumentError(Error):
    """The module reported an error (kxcmp_ERROR_INSTRUMENT_ERROR, 0xBFFC0804).

    Right after the failure the module's error queue is read to its end,
    which also clears its event status register, so that the module is
    clean for the next exchange and the next program.

    Attributes, besides those of Error:
        code: the number of the first entry of the module's error queue
            (e.g. -113); 0 when the queue was empty; None when it could not
            be read.
        text: that entry's text without its quotes, e.g. "Undefined header".
        errors: every entry taken, oldest first, as (code, text) pairs.
        emptied: True when the queue was read to its end.
    """

    def __init__(self, status: int, function: str, message: str, code: Optional[int], text: str,
                 detail: str = "", errors: Sequence[Tuple[int, str]] = (), emptied: bool = False) -> None:
        super().__init__(status, function, message, detail)
        self.args = (status, function, message, code, text, detail, tuple(errors), emptied)
        self.code: Optional[int] = code
        self.text: str = text
        self.errors: Tuple[Tuple[int, str], ...] = tuple(errors)
        self.emptied: bool = emptied

    def __str__(self) -> str:
        text = super().__str__()
        if self.code is not None:
            text += ": module error %d, %s" % (self.code, self.text)
        if len(self.errors) > 1:
            text += "; then " + "; ".join("%d, %s" % entry for entry in self.errors[1:])
        return text


class ArgumentError(Error, ValueError):
    """An argument was refused: by the driver (VI_ERROR_PARAMETERn, n being
    the argument's position in the C function, the session being 1), or by
    the package for a value the C argument cannot hold, with the status the
    driver gives that argument."""


class Timeout(Error, TimeoutError):
    """A wait ran out: no reply to a query within KX720.timeout, a VISA
    time-out (VI_ERROR_TMO), the driver's readiness wait of 20 s
    (kxcmp_ERROR_DEVICE_NOT_READY), or no interrupt within the time-out of
    KX720.interrupts()."""


class LockRefused(Timeout):
    """Another program held the module's VISA lock for longer than the lock
    timeout (KX720.lock_timeout, or the timeout given to KX720.lock()), so
    nothing was sent (VI_ERROR_TMO, or VI_ERROR_RSRC_LOCKED when the lock
    was asked for without waiting).

    Attributes, besides those of Error:
        resource: the module's resource name.
        holders: the programs holding the lock, as the VISA library names
            them ("kxcmp (pid 4711)"); "" when it cannot say.
        timeout: the lock timeout that ran out, in milliseconds.
    """

    def __init__(self, status: int, function: str, message: str, resource: str, holders: str,
                 timeout: float) -> None:
        detail = "%s is in use by %s; no lock within %g ms" % (resource, holders or "another program", timeout)
        super().__init__(status, function, message, detail)
        self.args = (status, function, message, resource, holders, timeout)
        self.resource: str = resource
        self.holders: str = holders
        self.timeout: float = timeout


class LibraryNotFound(Error):
    """No loadable driver, or no VISA library for it (VI_ERROR_LIBRARY_NFOUND).

    Attributes, besides those of Error:
        tried: what was tried, in order: paths or library names, each with
            the reason it was not taken where one is known.
    """

    def __init__(self, status: int, function: str, message: str, tried: Sequence[str] = (),
                 detail: str = "") -> None:
        super().__init__(status, function, message, detail)
        self.args = (status, function, message, tuple(tried), detail)
        self.tried: Tuple[str, ...] = tuple(tried)

    def __str__(self) -> str:
        text = super().__str__()
        if self.tried:
            text += "; tried: " + "; ".join(self.tried)
        return text


class Warning(builtins.Warning):  # noqa: A001 - the package's own warning category
    """A driver or VISA call succeeded with a remark (a positive status),
    issued through warnings.warn.

    Attributes: status, function and message, as for Error."""

    def __init__(self, status: int, function: str, message: str) -> None:
        super().__init__(status, function, message)
        self.status: int = status & 0xFFFFFFFF
        self.function: str = function
        self.message: str = message

    def __str__(self) -> str:
        return "%s: 0x%08X %s" % (self.function, self.status, self.message)
