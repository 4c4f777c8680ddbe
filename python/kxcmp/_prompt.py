"""A query whose refusal costs no more than the session's timeout.

The driver (its library build) waits up to 20 s for a reply a module will
never send: it polls the module's Response register, and a module that
refused a query has nothing to read. So a query is written here on the VISA
library the driver bound, and the module's status byte (viReadSTB, the
word-serial Read STB, which leaves the message exchange alone) is watched
until it shows a message available, a new entry in the error queue, or the
timeout passes. Only a reply that is there is read; the "*ESR?" check the
driver runs after every exchange follows the same way. The command log gets
both texts, as the driver would have logged them."""

import ctypes
import re
import time
from typing import Optional

from . import _codes as c
from ._errors import Error, Timeout
from ._status import error_for, instrument_error, message, take_module_errors
from ._visa import VisaLibrary

_STB_ERROR_QUEUE = 0x04  # the SCPI error/event queue is not empty
_STB_MAV = 0x10          # a message is available
_ESR_ERRORS = 0x34       # query, execution and command error, as the driver checks
_REPLY_CAPACITY = 1024   # as the driver reads every reply
_POLL_SECONDS = 0.001

# The command log's path while kxcmp.command_log() has it on, else None.
log_path: Optional[bytes] = None


class _Refused(Exception):
    pass


class _NoReply(Exception):
    pass


def _visa_check(operation: str, status: int, session: int) -> None:
    if c.is_failure(status):
        raise error_for(status, operation, session)


def _log(text: bytes) -> None:
    if log_path is None:
        return
    with open(log_path, "ab") as log:
        log.write(text + b"\n")


def _first_line(data: bytes) -> str:
    """The reply as the driver's direct I/O cuts it: at the first NUL, then
    at the first line feed (one at the very start is skipped over)."""
    data = data.split(b"\0", 1)[0]
    end = data.find(b"\n", 1 if data.startswith(b"\n") else 0)
    return (data if end < 0 else data[:end]).decode("latin-1")


def _exchange(visa: VisaLibrary, session: int, text: bytes, deadline: float) -> bytes:
    stb = c.ViUInt16()
    _visa_check("viReadSTB", visa.viReadSTB(session, ctypes.byref(stb)), session)
    # An entry already queued says nothing about this text; only a new one
    # ends the wait early.
    queued_before = stb.value & _STB_ERROR_QUEUE
    written = c.ViUInt32()
    _visa_check("viWrite", visa.viWrite(session, text, len(text), ctypes.byref(written)), session)
    if written.value != len(text):
        status = 0xBFFC0808  # kxcmp_ERROR_UNSUCCESSFUL_WRITE
        raise Error(status, "viWrite", message(status, session), "%d of %d bytes" % (written.value, len(text)))
    _log(text)
    while True:
        _visa_check("viReadSTB", visa.viReadSTB(session, ctypes.byref(stb)), session)
        if stb.value & _STB_MAV:
            break
        if stb.value & _STB_ERROR_QUEUE and not queued_before:
            raise _Refused()
        if time.monotonic() >= deadline:
            raise _NoReply()
        time.sleep(_POLL_SECONDS)
    reply = ctypes.create_string_buffer(_REPLY_CAPACITY + 1)
    received = c.ViUInt32()
    _visa_check("viRead", visa.viRead(session, reply, _REPLY_CAPACITY, ctypes.byref(received)), session)
    return reply.raw[:min(received.value, _REPLY_CAPACITY)]


def query(visa: VisaLibrary, session: int, text: bytes, timeout_ms: float) -> str:
    """The reply to a query text, waited for at most timeout_ms; raises
    InstrumentError (the queue read to its end) when the module refuses it
    or reports an error, Timeout when no reply came (the query is then
    cleared, so that a late reply cannot answer the next one)."""
    function = "kxcmp_direct_io"
    deadline = time.monotonic() + timeout_ms / 1000.0
    try:
        reply = _exchange(visa, session, text, deadline)
        esr = _exchange(visa, session, b"*ESR?", time.monotonic() + timeout_ms / 1000.0)
    except _Refused:
        raise instrument_error(function, session, "the module refused the query") from None
    except _NoReply:
        visa.viClear(session)
        entries, _ = take_module_errors(session)
        detail = "no reply within the timeout of %g ms; the query was cleared" % timeout_ms
        if entries:
            detail += "; module errors: " + "; ".join("%d, %s" % entry for entry in entries)
        raise Timeout(c.VI_ERROR_TMO, function, message(c.VI_ERROR_TMO, session), detail) from None
    except KeyboardInterrupt:
        # The module forgets the query; Ctrl-C goes on up.
        visa.viClear(session)
        raise
    # As the driver converts it: a reply that is not a number counts as 0.
    number = re.match(rb"\s*([+-]?[0-9]+)", esr)
    bits = int(number.group(1)) & 0xFF if number else 0
    if bits & _ESR_ERRORS:
        raise instrument_error(function, session)
    return _first_line(reply)
