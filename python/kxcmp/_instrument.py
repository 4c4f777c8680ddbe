"""Sessions on a KX720: the KX720 class, scan(), open() and
command_log()."""

import contextlib
import ctypes
import functools
import math
import operator
import warnings
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, TypeVar, Union

from . import _codes as c
from . import _interrupts, _lock, _prompt
from ._arguments import (_INT16, _UINT16, Channels, _array, _channel_list, _channel_text, _check_channels,
                         _checked_lock_timeout, _checked_timeout, _integer, _per_channel, _real, _shortest, _single,
                         _switch, _text)
from ._channels import Channel, ChannelMap
from ._errors import Error, Warning
from ._library import closed_session, driver
from ._status import MAX_ERROR_ENTRIES, check, closed, error_for, message, refuse_value, unquoted
from ._types import Interrupt, Polarity, Range, Readout, RegisterInterface, Status
from ._visa import VisaLibrary, bound_library, loaded_library

_READ_RAW_DATA = 0
_READ_COND_DATA = 1
_STATUS_REGISTERS = ("esr", "stb", "sre", "ese", "oper_enable", "oper_condition")
_STATUS_SELECTORS = {"stb": 0, "esr": 1, "sre": 2, "ese": 3, "oper_enable": 4, "oper_condition": 5}

# A query's reply is waited for this long unless told otherwise, as VISA
# programs are used to (milliseconds).
DEFAULT_TIMEOUT_MS = 2000
# The limits of the settings, as the driver checks them (the thresholds in
# single precision).
_MIN_THRESHOLD = ctypes.c_float(-10.0).value
_MAX_THRESHOLD = ctypes.c_float(9.96).value
_MIN_DEBOUNCE, _MAX_DEBOUNCE = 9.6e-06, 0.6291456
# How long a call waits for another program's lock on the module (ms).
DEFAULT_LOCK_TIMEOUT_MS = 2000
# scan(): the count comes back in a ViInt16, so this many entries hold every
# answer the driver can give, however many interfaces there are.
_SCAN_CAPACITY = 32767


# ---- The instrument -------------------------------------------------------

_Method = TypeVar("_Method", bound=Callable[..., Any])


def _locked(method: _Method) -> _Method:
    """The method's exchanges run under the module's lock (KX720.lock)."""
    @functools.wraps(method)
    def run(self: "KX720", *args: Any, **kwargs: Any) -> Any:
        with self._exchanges():
            return method(self, *args, **kwargs)
    return run  # type: ignore[return-value]


class KX720:
    """A session on one KX720, opened by kxcmp.open().

    Programs may share a module: each method holds an exclusive VISA lock
    on the module for the exchanges it makes, so that no other program's
    exchange (another kxcmp.KX720, the kxcmp tool, the soft front panel, a
    gateway client) falls between a command and its reply. A lock another
    program holds is waited for at most lock_timeout milliseconds (default
    2000), then kxcmp.LockRefused is raised, naming the holder where the
    VISA library can say. `with kx.lock():` holds the lock across a block of
    calls (see lock()).

    VISA locks belong to a session, not to a thread: calls on one session
    from several threads must not overlap; give each thread its own session
    or serialise the calls yourself. Sessions on different modules may be
    used from parallel threads.

    Every method and property talks to the module through the driver and
    raises kxcmp.Error (or a subclass) when the driver reports a failure.
    After an error the module reports, its error queue is read to its end
    (InstrumentError.errors), which leaves its event status register clear
    for the next call and the next program. After close(), every call but
    close() raises kxcmp.Error with VI_ERROR_INV_OBJECT (0xBFFF000E).

    The channels: kx.channels[n] for n = 1..16 (see the channels property).
    Channel sets (enable, disable, configure) are an int, an iterable of
    ints, or a text as the kxcmp tool takes it: "all", "1-4", "1,3,5-16".
    """

    def __init__(self, resource: str, session: int, timeout: Optional[float] = DEFAULT_TIMEOUT_MS,
                 lock_timeout: float = DEFAULT_LOCK_TIMEOUT_MS) -> None:
        """Takes over a session kxcmp_init opened; use kxcmp.open()."""
        self._resource = resource
        self._session = session
        self._visa: Optional[VisaLibrary] = None
        self._visa_missing = False
        self._queue_length_set = False
        self._timeout: Optional[float] = None
        self.timeout = timeout
        self._lock_timeout = _checked_lock_timeout(lock_timeout)
        self._locks = _lock.Locks()
        self._own_rm = 0  # the resource manager of a session the package opened itself
        self._channels = ChannelMap(self)

    # ---- Sharing the module -------------------------------------------------

    @property
    def lock_timeout(self) -> float:
        """How long a call waits for a lock another program holds on the
        module, in milliseconds (default 2000; 0: not at all); then
        kxcmp.LockRefused."""
        return self._lock_timeout

    @lock_timeout.setter
    def lock_timeout(self, milliseconds: float) -> None:
        self._lock_timeout = _checked_lock_timeout(milliseconds)

    def _lock_library(self) -> Optional[VisaLibrary]:
        """The driver's VISA library, for its locks; None when it cannot be
        found (the exchanges then go unlocked, as on a VISA without locks)."""
        if self._visa is None and not self._visa_missing:
            try:
                self._visa = bound_library(self._session)
            except Error:
                self._visa_missing = True
        return self._visa

    @contextlib.contextmanager
    def lock(self, shared: bool = False, timeout: Optional[float] = None,
             key: Optional[str] = None) -> Iterator[Optional[str]]:
        """Holds the module's VISA lock for the length of the with block, so
        that a sequence of calls (configure, then read back) reaches the
        module with no other program's exchange in between:

            with kx.lock():
                kx.configure("all", threshold=2.5)
                assert kx.channels[1].threshold == 2.5

        shared=False: an exclusive lock; no other session can use the module.
        shared=True: a shared lock; the sessions that give its access key to
            their own lock() use the module too (their calls are then not kept
            apart from this session's), every other session is kept out. The
            with statement gives the key (the one asked for with key=, else
            one of the VISA library's making): `with kx.lock(shared=True) as
            key:`. For an exclusive lock it gives None.
        timeout: how long to wait for a lock another program holds, in
            milliseconds; None: lock_timeout. kxcmp.LockRefused when it runs
            out.

        Locks nest: a lock inside another of its kind (a shared one with the
        same key), or an exclusive one inside a shared one, is released at the
        end of its own block. A shared lock inside an exclusive one raises
        ValueError: VISA would give up the exclusive lock first. The calls in
        the block take no lock of their own. Closing the session releases
        every lock it holds."""
        wait = self._lock_timeout if timeout is None else _checked_lock_timeout(timeout)
        session = self._live("viLock")
        if key is not None and not isinstance(key, str):
            raise TypeError("key must be a str or None, not %s" % type(key).__name__)
        if key is not None and not shared:
            raise ValueError("key is for a shared lock")
        visa = self._lock_library()
        if visa is None:
            bound_library(session)  # raises LibraryNotFound: a lock asked for is never dropped silently
        access = self._locks.take(visa, session, self._resource, shared, wait, key)
        try:
            yield access
        finally:
            self._locks.release(visa, self._session)

    @contextlib.contextmanager
    def _exchanges(self) -> Iterator[None]:
        """The exclusive lock for one method's exchanges, unless a lock of
        the caller's or of an outer method already covers them."""
        session = self._session
        if session == 0 or self._locks.held:
            yield
            return
        visa = self._lock_library()
        self._locks.take(visa, session, self._resource, False, self._lock_timeout, None)
        try:
            yield
        finally:
            self._locks.release(visa, self._session)

    @_locked
    def __repr__(self) -> str:
        if not self._session:
            return "<KX720 %s closed>" % self._resource
        try:
            enabled = [n for n in range(1, c.NUM_CHANNELS + 1) if self._channel_params(n)[0]]
        except Error as error:
            return "<KX720 %s (settings unreadable: 0x%08X)>" % (self._resource, error.status)
        if not enabled:
            return "<KX720 %s no channel enabled>" % self._resource
        return "<KX720 %s channels %s enabled>" % (self._resource, _channel_text(enabled))

    @property
    def channels(self) -> Mapping[int, Channel]:
        """The 16 channels by number, 1..16 (the module's own numbering):
        kx.channels[3].threshold = 2.5, kx.channels[3].enabled = True. Each
        Channel reads its settings from the module when asked (enabled,
        threshold in volts, polarity, range) and sends them when set; its
        repr shows them all, and so does the map's, one line per channel."""
        return self._channels

    @property
    def timeout(self) -> Optional[float]:
        """How long query() waits for a reply, in milliseconds (default
        2000; None: no limit). A query the module refuses ends as soon as the
        module has queued its error, whatever the timeout."""
        return self._timeout

    @timeout.setter
    def timeout(self, milliseconds: Optional[float]) -> None:
        self._timeout = _checked_timeout(milliseconds)

    def __enter__(self) -> "KX720":
        return self

    def __exit__(self, kind: Any, value: Any, trace: Any) -> None:
        if kind is None:
            self.close()
            return
        # The exception that ends the block is the one to see; a failure to
        # close after it is reported beside it.
        try:
            self.close()
        except Error as error:
            warnings.warn(Warning(error.status, error.function, error.message), stacklevel=2)

    def __del__(self) -> None:
        if getattr(self, "_session", 0):
            try:
                self.close()
            except Exception:  # noqa: BLE001 - nothing can be reported from a finaliser
                pass

    @property
    def resource(self) -> str:
        """The resource name the session was opened on."""
        return self._resource

    @property
    def session(self) -> int:
        """The VISA session number (0 once closed)."""
        return self._session

    def _live(self, function: str) -> int:
        if self._session == 0:
            raise closed(function)
        return self._session

    def _call(self, function: str, *args: Any) -> None:
        session = self._live(function)
        check(function, getattr(driver(session), function)(session, *args), session)

    def close(self) -> None:
        """Ends the session and the VISA resource manager opened for it;
        nothing is sent. A second call does nothing. When the driver cannot
        close the session, kxcmp.Error is raised and the session stays, so
        that a later close() can try again."""
        if self._session == 0:
            return
        session = self._session
        status = driver(session).kxcmp_close(session)
        if c.is_failure(status) and c.unsigned(status) != c.VI_ERROR_INV_OBJECT:
            raise error_for(status, "kxcmp_close", session)
        self._session = 0
        closed_session(session)
        if self._own_rm:
            visa = self._visa if self._visa is not None else loaded_library()
            if visa is not None:
                visa.viClose(self._own_rm)
            self._own_rm = 0
        if status > 0:
            warnings.warn(Warning(status, "kxcmp_close", message(status)), stacklevel=2)

    # ---- Utility ----------------------------------------------------------

    @_locked
    def reset(self) -> None:
        """Resets the module to its power-on settings ("*RST"): channels
        disabled, thresholds 0 V, NORMAL, V10, debounce 9.6 us."""
        self._call("kxcmp_reset")

    @_locked
    def self_test(self) -> Tuple[int, str]:
        """Runs the module's self-test: (result, "PASSED" or "FAILED"),
        result 0 when it passed. Takes about 5 s: the driver waits that long
        before it reads the answer."""
        result = c.ViInt16()
        text = ctypes.create_string_buffer(16)
        self._call("kxcmp_self_test", ctypes.byref(result), text)
        return result.value, text.value.decode("latin-1")

    @property
    @_locked
    def revision(self) -> Tuple[str, str]:
        """(driver revision, module firmware revision), e.g. ("1.3", "2.10")."""
        driver_text = ctypes.create_string_buffer(c.TEXT_SIZE)
        module_text = ctypes.create_string_buffer(c.TEXT_SIZE)
        self._call("kxcmp_revision_query", driver_text, module_text)
        return driver_text.value.decode("latin-1"), module_text.value.decode("latin-1")

    @_locked
    def write(self, text: Union[str, bytes]) -> None:
        """Sends a program message unchanged (ASCII str or bytes). Any "?" in
        it makes it a query: its reply is read as query() reads it, and
        dropped."""
        self._direct_io(text)

    @_locked
    def query(self, text: Union[str, bytes]) -> str:
        """Sends a query and returns its reply without the line end; a text
        without "?" is sent as a command and gives "". The reply is cut at
        1024 characters.

        The reply is waited for at most KX720.timeout milliseconds (default
        2000): kxcmp.Timeout when none comes (the query is then cleared, so
        that a late reply cannot answer the next one). A query the module
        refuses raises kxcmp.InstrumentError as soon as the module has
        queued its error, with every entry of the queue (e.g. -113,
        "Undefined header"). The wait watches the module's status byte on
        the VISA library the driver bound; a VISA library without viReadSTB
        gets the driver's own exchange (and its 20 s readiness wait)."""
        return self._direct_io(text)

    def _direct_io(self, text: Union[str, bytes]) -> str:
        session = self._live("kxcmp_direct_io")
        command = _text(text, "kxcmp_direct_io", 2, "command", session)
        visa = self._status_byte_visa(session) if b"?" in command else None
        if visa is not None:
            timeout = math.inf if self._timeout is None else self._timeout
            return _prompt.query(visa, session, command, timeout)
        response = ctypes.create_string_buffer(c.TEXT_SIZE)
        check("kxcmp_direct_io", driver(session).kxcmp_direct_io(session, command, response), session)
        return response.value.decode("latin-1")

    def _status_byte_visa(self, session: int) -> Optional[VisaLibrary]:
        """The driver's VISA library when it reads status bytes, else None."""
        if self._visa is None and not self._visa_missing:
            try:
                self._visa = bound_library(session)
            except Error:
                self._visa_missing = True
        if self._visa is None or self._visa.viReadSTB is None:
            return None
        return self._visa

    @_locked
    def error(self) -> Tuple[int, str]:
        """The oldest entry of the module's error queue, removed from it:
        (code, text), e.g. (-113, "Undefined header"); (0, "No error") once
        the queue is empty. The text comes without its quotes."""
        code = c.ViInt32()
        text = ctypes.create_string_buffer(c.TEXT_SIZE)
        self._call("kxcmp_error_query", ctypes.byref(code), text)
        return code.value, unquoted(text.value.decode("latin-1"))

    @_locked
    def errors(self) -> List[Tuple[int, str]]:
        """Every entry of the error queue, oldest first, until code 0 (which
        is not listed); the queue is empty afterwards."""
        entries: List[Tuple[int, str]] = []
        for _ in range(MAX_ERROR_ENTRIES):
            entry = self.error()
            if entry[0] == 0:
                break
            entries.append(entry)
        return entries

    # ---- Channels ---------------------------------------------------------

    @_locked
    def _channel_params(self, number: int) -> Tuple[bool, float, Polarity, Range]:
        mask = c.ViUInt16()
        threshold = c.ViReal32()
        polarity = c.ViInt16()
        input_range = c.ViInt16()
        self._call("kxcmp_query_channel_params", number, ctypes.byref(mask), ctypes.byref(threshold),
                   ctypes.byref(polarity), ctypes.byref(input_range))
        return (mask.value == 1, _shortest(threshold.value), Polarity(polarity.value), Range(input_range.value))

    @_locked
    def enable(self, channels: Channels) -> None:
        """Enables the channels (an int 1..16, an iterable of them, or
        "all") in one command."""
        self._enable_disable(1, channels)

    @_locked
    def disable(self, channels: Channels) -> None:
        """Disables the channels (an int 1..16, an iterable of them, or
        "all") in one command."""
        self._enable_disable(0, channels)

    def _enable_disable(self, mask: int, channels: Channels) -> None:
        session = self._live("kxcmp_enable_disable_channels")
        numbers = _channel_list(channels, "kxcmp_enable_disable_channels", 3, session)
        _check_channels(numbers, "kxcmp_enable_disable_channels", 3, 4, session)
        self._call("kxcmp_enable_disable_channels", mask, _array(c.ViInt16, numbers), len(numbers))

    @_locked
    def configure(self, channels: Channels, *, threshold: Union[float, Sequence[float], None] = None,
                  polarity: Union[Polarity, Sequence[Polarity], None] = None,
                  range: Union[Range, Sequence[Range], None] = None) -> None:  # noqa: A002 - the module's word
        """Sets threshold (volts, -10.0..9.96), polarity and range of the
        channels (an int 1..16, an iterable of them, or "all") in one driver
        call. Each setting is one value for all or a sequence of one per
        channel; a setting left at None keeps each channel's present value,
        which is read from the module first. With all three None nothing is
        sent. The driver checks every entry before it sends anything, then
        sends one command per channel; after a failed one the channels before
        it are configured."""
        function = "kxcmp_config_channels"
        session = self._live(function)
        numbers = _channel_list(channels, function, 2, session)
        if threshold is None and polarity is None and range is None:
            return
        count = len(numbers)
        if not 1 <= count <= c.NUM_CHANNELS:
            refuse_value(function, 3, "%d channels given, 1 to 16 can be" % count, session)
        given_thresholds = None if threshold is None else _per_channel(threshold, count, "threshold")
        thresholds = None if given_thresholds is None else [_single(_real(v, "threshold")) for v in given_thresholds]
        polarities = None if polarity is None else [_integer(v, function, 5, _INT16, "polarity", session)
                                                    for v in _per_channel(polarity, count, "polarity")]
        ranges = None if range is None else [_integer(v, function, 6, _INT16, "range", session)
                                             for v in _per_channel(range, count, "range")]
        # Every entry before anything is read or sent, index by index in the
        # driver's order, with the range named.
        for k, n in enumerate(numbers):
            if not 1 <= n <= c.NUM_CHANNELS:
                refuse_value(function, 2, "%d is not a channel 1..16" % n, session)
            if thresholds is not None and given_thresholds is not None and not (
                    _MIN_THRESHOLD <= ctypes.c_float(thresholds[k]).value <= _MAX_THRESHOLD):
                refuse_value(function, 4, "threshold takes volts from -10.0 to 9.96, not %r" % given_thresholds[k],
                             session)
            if polarities is not None and polarities[k] not in (0, 1):
                refuse_value(function, 5, "polarity takes Polarity.NORMAL (1) or Polarity.INVERTED (0), not %d"
                             % polarities[k], session)
            if ranges is not None and ranges[k] not in (0, 1):
                refuse_value(function, 6, "range takes Range.V10 (0) or Range.V100 (1), not %d" % ranges[k],
                             session)
        if thresholds is None or polarities is None or ranges is None:
            present = [self._channel_params(n) for n in numbers]
            thresholds = thresholds if thresholds is not None else [p[1] for p in present]
            polarities = polarities if polarities is not None else [int(p[2]) for p in present]
            ranges = ranges if ranges is not None else [int(p[3]) for p in present]
        self._call(function, _array(c.ViInt16, numbers), count, _array(c.ViReal32, thresholds),
                   _array(c.ViInt16, polarities), _array(c.ViInt16, ranges))

    # ---- Module settings --------------------------------------------------

    @property
    @_locked
    def debounce(self) -> float:
        """Input debounce time in seconds, 9.6e-06..0.6291456, stored by the
        module in steps of 9.6 us (0.001 reads back 0.0009984)."""
        seconds = c.ViReal64()
        self._call("kxcmp_query_debounce", ctypes.byref(seconds))
        return seconds.value

    @debounce.setter
    @_locked
    def debounce(self, seconds: float) -> None:
        value = _real(seconds, "debounce")
        if not _MIN_DEBOUNCE <= value <= _MAX_DEBOUNCE:
            refuse_value("kxcmp_config_debounce", 2, "debounce takes seconds from 9.6e-06 to 0.6291456, not %r"
                         % seconds, self._live("kxcmp_config_debounce"))
        self._call("kxcmp_config_debounce", value)

    def _output_polarities(self) -> Tuple[Polarity, Polarity]:
        irq = c.ViUInt16()
        latched = c.ViUInt16()
        self._call("kxcmp_query_interrupt_polarity", ctypes.byref(irq), ctypes.byref(latched))
        return Polarity(irq.value), Polarity(latched.value)

    def _set_output_polarities(self, irq: Any, latched: Any) -> None:
        function = "kxcmp_config_interrupt_polarity"
        session = self._live(function)
        self._call(function, _integer(irq, function, 2, _UINT16, "irq_polarity", session),
                   _integer(latched, function, 3, _UINT16, "latched_irq_polarity", session))

    @property
    @_locked
    def interrupt_polarity(self) -> Polarity:
        """Polarity of the interrupt output. Setting it sends both output
        polarities, the latched one as the module reports it."""
        return self._output_polarities()[0]

    @interrupt_polarity.setter
    @_locked
    def interrupt_polarity(self, value: Polarity) -> None:
        self._live("kxcmp_config_interrupt_polarity")
        self._set_output_polarities(value, self._output_polarities()[1])

    @property
    @_locked
    def latched_polarity(self) -> Polarity:
        """Polarity of the latched-interrupt output. Setting it sends both
        output polarities, the other as the module reports it."""
        return self._output_polarities()[1]

    @latched_polarity.setter
    @_locked
    def latched_polarity(self, value: Polarity) -> None:
        self._live("kxcmp_config_interrupt_polarity")
        self._set_output_polarities(self._output_polarities()[0], value)

    @property
    @_locked
    def register_interface(self) -> RegisterInterface:
        """The register-interface switches in force (see RegisterInterface:
        the switches below one that is off read None)."""
        enabled, mask, iack_response, clear_latch = (c.ViUInt16() for _ in range(4))
        self._call("kxcmp_query_reg_interface", ctypes.byref(enabled), ctypes.byref(mask),
                   ctypes.byref(iack_response), ctypes.byref(clear_latch))
        # The driver reads on below a switch only when it reads 1.
        if enabled.value != 1:
            return RegisterInterface(False, None, None, None)
        return RegisterInterface(True, mask.value == 1, iack_response.value == 1 if mask.value == 1 else None,
                                 clear_latch.value == 1)

    @_locked
    def configure_register_interface(self, enabled: bool, mask: bool = False, iack_response: bool = False,
                                     clear_latch: bool = False) -> None:
        """Sets the register-interface switches, a hierarchy: mask and
        clear_latch count only while enabled is True, iack_response only
        while mask is True too; what lies below a switch that is off is
        neither checked nor sent. Switching the interface itself takes effect
        at the module's next power cycle; the others at once. iack_response
        False makes the module raise code 0x7B for each channel turning on,
        True Request True (0x7D) through its status byte."""
        function = "kxcmp_config_reg_interface"
        session = self._live(function)
        self._call(function, _switch(enabled, function, 2, "enabled", session),
                   _switch(mask, function, 3, "mask", session),
                   _switch(iack_response, function, 4, "iack_response", session),
                   _switch(clear_latch, function, 5, "clear_latch", session))

    # ---- Readout ----------------------------------------------------------

    @_locked
    def read(self) -> Readout:
        """The raw, conditioned and latched registers, read in that order
        (three exchanges). Reading the latched register clears it while the
        register interface's clear_latch switch is on."""
        session = self._live("kxcmp_read_data")
        lib = driver(session)
        raw = c.ViUInt16()
        conditioned = c.ViUInt16()
        latched = c.ViUInt16()
        check("kxcmp_read_data", lib.kxcmp_read_data(session, _READ_RAW_DATA, ctypes.byref(raw)), session)
        check("kxcmp_read_data", lib.kxcmp_read_data(session, _READ_COND_DATA, ctypes.byref(conditioned)),
              session)
        check("kxcmp_query_latched_reg", lib.kxcmp_query_latched_reg(session, ctypes.byref(latched)), session)
        return Readout(raw.value, conditioned.value, latched.value)

    # ---- Status -----------------------------------------------------------

    @_locked
    def status(self) -> Status:
        """The six status registers, the event status register first."""
        self._live("kxcmp_query_device_status_reg")
        values: Dict[str, int] = {}
        for name in _STATUS_REGISTERS:
            value = c.ViInt32()
            self._call("kxcmp_query_device_status_reg", _STATUS_SELECTORS[name], ctypes.byref(value))
            values[name] = value.value
        return Status(**values)

    @_locked
    def set_status_masks(self, sre: int = 0, ese: int = 0, oper: int = 0) -> None:
        """Sets the Service Request Enable, Standard Event Status Enable and
        operation status enable masks, each 0..255, in that order (three
        commands; the masks before a failed one stay set)."""
        function = "kxcmp_set_status_mask"
        session = self._live(function)
        self._call(function, _integer(sre, function, 2, _INT16, "sre", session),
                   _integer(ese, function, 3, _INT16, "ese", session),
                   _integer(oper, function, 4, _INT16, "oper", session))

    @_locked
    def clear_status(self) -> None:
        """Clears the status registers and the error queue ("*CLS")."""
        self._call("kxcmp_clear_status_reg")

    # ---- Interrupts -------------------------------------------------------

    def interrupts(self, count: Optional[int] = None, timeout: Optional[float] = 5.0) -> Iterator[Interrupt]:
        """Waits for the module's interrupts and yields each with the
        registers read after it, numbered from 1.

        count: stop after this many (1 or more); None: no limit.
        timeout: seconds to wait for each interrupt (the wait starts again
            with every one); kxcmp.Timeout is raised when none comes in time.
            None waits for ever.

        An interrupt is a VXI signal of the module whose event code is 0x7B
        or 0x7D; other signals are taken and dropped. The module raises them
        only while its register interface is in force with the mask on, and
        for enabled channels; nothing is changed here. The events are queued
        (up to 1000) with viEnableEvent on the VISA library the driver bound.
        Leaving the loop in any way (count reached, break, an exception,
        Ctrl-C, the time-out) disables the queueing, drops what is still
        queued, and every event taken is closed; a generator kept aside is
        cleaned up when it is closed or collected.
        """
        session = self._live("viEnableEvent")
        if count is not None:
            if isinstance(count, bool):
                raise TypeError("count must be an int or None, not bool")
            count = operator.index(count)
            if count < 1:
                raise ValueError("count must be 1 or more, not %d" % count)
        timeout_ms: Optional[float] = None
        if timeout is not None:
            seconds = _real(timeout, "timeout")
            if not seconds >= 0 or math.isinf(seconds):
                raise ValueError("timeout must be seconds >= 0 or None, not %r" % timeout)
            timeout_ms = seconds * 1000.0
        if self._visa is None:
            self._visa = bound_library(session)
        return _interrupts.wait(self, self._visa, session, count, timeout_ms)
