"""The wait for a KX720's interrupts behind KX720.interrupts()."""

import ctypes
import math
import sys
import time
import warnings
from typing import TYPE_CHECKING, Iterator, Optional, Tuple

from . import _codes as c
from ._errors import Timeout, Warning
from ._status import closed, error_for, message
from ._types import Interrupt
from ._visa import VisaLibrary

if TYPE_CHECKING:
    from ._instrument import KX720

# Room for the signals that arrive while the registers of one interrupt are
# read (the front panel's queue length).
_EVENT_QUEUE_LENGTH = 1000
# viWaitOnEvent cannot be interrupted, so a wait is cut into slices this long
# (ms) and Ctrl-C is seen between them.
_WAIT_SLICE_MS = 100


def _visa_check(visa: VisaLibrary, operation: str, status: int, session: int) -> None:
    if c.is_failure(status):
        raise error_for(status, operation, session)


def wait(instrument: "KX720", visa: VisaLibrary, session: int, count: Optional[int],
         timeout_ms: Optional[float]) -> Iterator[Interrupt]:
    if not instrument._queue_length_set:
        # Settable only before queueing is first enabled on the session.
        visa.viSetAttribute(session, c.VI_ATTR_MAX_QUEUE_LENGTH, _EVENT_QUEUE_LENGTH)
        instrument._queue_length_set = True
    _visa_check(visa, "viEnableEvent", visa.viEnableEvent(session, c.VI_EVENT_VXI_SIGP, c.VI_QUEUE, 0),
                session)
    try:
        start = time.monotonic()
        number = 0
        # What is left of the time-out, counted from the waits that ran
        # out (the VISA library's own clock says how long they took) and
        # from the time spent on signals that were not interrupts.
        left = timeout_ms
        while count is None or number < count:
            if instrument._session != session:
                raise closed("viWaitOnEvent")
            slice_ms = _WAIT_SLICE_MS if left is None else int(min(_WAIT_SLICE_MS, math.ceil(max(left, 0.0))))
            taken = _take(visa, session, slice_ms)
            if taken is None or taken[1] not in c.INTERRUPT_CODES:
                if timeout_ms is not None and left is not None:
                    left -= slice_ms if taken is None else min(taken[2], slice_ms)
                    if left <= 0:
                        raise Timeout(c.VI_ERROR_TMO, "viWaitOnEvent", message(c.VI_ERROR_TMO, session),
                                      "no interrupt within %g s (%d taken)" % (timeout_ms / 1000.0, number))
                continue
            status_id, code, _ = taken
            when = time.monotonic() - start
            readout = instrument.read()
            number += 1
            left = timeout_ms
            yield Interrupt(number, when, status_id, code, readout)
    finally:
        # Also after the session was closed from inside the loop; a
        # failure here is reported unless another exception is on its way.
        if instrument._session == session:
            disabled = visa.viDisableEvent(session, c.VI_EVENT_VXI_SIGP, c.VI_QUEUE)
            discarded = visa.viDiscardEvents(session, c.VI_EVENT_VXI_SIGP, c.VI_QUEUE)
            if sys.exc_info()[0] is None:
                _visa_check(visa, "viDisableEvent", disabled, session)
                _visa_check(visa, "viDiscardEvents", discarded, session)


def _take(visa: VisaLibrary, session: int, slice_ms: int) -> Optional[Tuple[int, int, float]]:
    """One event from the queue, closed at once: (Status/ID, event code,
    ms spent), or None when none came within slice_ms. A Status/ID that
    cannot be read gives code -1."""
    event = c.ViEvent(0)
    kind = c.ViEventType(0)
    status_id = c.ViUInt16(0)
    began = time.monotonic()
    try:
        waited = visa.viWaitOnEvent(session, c.VI_EVENT_VXI_SIGP, slice_ms, ctypes.byref(kind),
                                    ctypes.byref(event))
        if c.unsigned(waited) == c.VI_ERROR_TMO:
            return None
        _visa_check(visa, "viWaitOnEvent", waited, session)
        if c.unsigned(waited) == c.VI_WARN_QUEUE_OVERFLOW:
            warnings.warn(Warning(waited, "viWaitOnEvent", message(waited, session)), stacklevel=4)
        read = visa.viGetAttribute(event.value, c.VI_ATTR_SIGP_STATUS_ID, ctypes.byref(status_id))
    finally:
        # Whatever happens after the wait returned, Ctrl-C included.
        if event.value:
            visa.viClose(event.value)
    spent = (time.monotonic() - began) * 1000.0
    if c.is_failure(read):
        return 0, -1, spent
    return status_id.value, (status_id.value & 0x7F00) >> 8, spent
