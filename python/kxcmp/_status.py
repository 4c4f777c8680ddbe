"""Turning the driver's statuses into exceptions and warnings."""

import ctypes
import os
import warnings
from typing import List, NoReturn, Optional, Tuple

from . import _codes as c
from ._errors import ArgumentError, Error, InstrumentError, LibraryNotFound, Timeout, Warning
from ._library import argument_name, driver

# The names the driver's binding tries when KXCMP_VISA_LIBRARY is unset, in
# its order; the last is its fallback, the simulated chassis beside it.
VISA_LIBRARY_NAMES = ("libvisa.so", "libvisa.so.0", "libktvisa32.so", "librsvisa.so", "libkxsim_visa.so")


def message(status: int, session: int = 0) -> str:
    """The driver's text for a status (kxcmp_error_message)."""
    text = ctypes.create_string_buffer(c.MESSAGE_SIZE)
    signed = ctypes.c_int32(c.unsigned(status)).value
    driver(session).kxcmp_error_message(session, signed, text)
    return text.value.decode("latin-1")


def unquoted(text: str) -> str:
    """A text field of the module without its line end and its quotes."""
    text = text.rstrip("\r\n")
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        text = text[1:-1]
    return text


# The module's error queue holds 16 entries; this only ends the loop of a
# module that never reports an empty queue.
MAX_ERROR_ENTRIES = 64


def take_module_errors(session: int) -> Tuple[List[Tuple[int, str]], bool]:
    """Every entry of the module's error queue, oldest first, read to its
    end, and whether the end was reached (False when an error query failed
    or the module never reported an empty queue). Each error query reads the
    event status register too, so it is clear afterwards: after a failure
    the module is left clean for the next exchange and the next program."""
    entries: List[Tuple[int, str]] = []
    for _ in range(MAX_ERROR_ENTRIES):
        code = c.ViInt32()
        text = ctypes.create_string_buffer(c.TEXT_SIZE)
        if c.is_failure(driver(session).kxcmp_error_query(session, ctypes.byref(code), text)):
            return entries, False
        if code.value == 0:
            return entries, True
        entries.append((code.value, unquoted(text.value.decode("latin-1"))))
    return entries, False


def instrument_error(function: str, session: int, detail: str = "") -> InstrumentError:
    """The exception for an error the module reported, with the entries of
    its error queue, which is read to its end."""
    status = c.kxcmp_ERROR_INSTRUMENT_ERROR
    entries, emptied = take_module_errors(session)
    if entries:
        code: Optional[int] = entries[0][0]
        text = entries[0][1]
    else:
        code, text = (0, "No error") if emptied else (None, "")
    return InstrumentError(status, function, message(status, session), code, text, detail, entries, emptied)


def error_for(status: int, function: str, session: int = 0, detail: str = "") -> Error:
    """The exception for a failed call."""
    status = c.unsigned(status)
    text = message(status, session)
    if c.VI_ERROR_PARAMETER1 <= status <= c.VI_ERROR_PARAMETER8:
        position = status - c.VI_ERROR_PARAMETER1 + 1
        return ArgumentError(status, function, text, detail or argument_name(function, position))
    if status in (c.VI_ERROR_TMO, c.kxcmp_ERROR_DEVICE_NOT_READY):
        return Timeout(status, function, text, detail)
    if status == c.VI_ERROR_LIBRARY_NFOUND:
        named = os.environ.get("KXCMP_VISA_LIBRARY", "")
        tried = (named,) if named else VISA_LIBRARY_NAMES
        how = ("KXCMP_VISA_LIBRARY names it" if named
               else "no VISA library could be loaded; set KXCMP_VISA_LIBRARY to one")
        return LibraryNotFound(status, function, text, tried, detail or how)
    if status == c.kxcmp_ERROR_INSTRUMENT_ERROR and session != 0:
        return instrument_error(function, session, detail)
    return Error(status, function, text, detail)


def check(function: str, status: int, session: int = 0) -> None:
    """Raises for a negative status, warns for a positive one."""
    if status == c.VI_SUCCESS:
        return
    if c.is_failure(status):
        raise error_for(status, function, session)
    warnings.warn(Warning(status, function, message(status, session)), stacklevel=3)


def refuse(function: str, position: int, detail: str, session: int = 0) -> NoReturn:
    """An argument the C function cannot take, refused before the call with
    the status the driver gives that argument."""
    status = c.parameter_status(position)
    raise ArgumentError(status, function, message(status, session),
                        "%s: %s" % (argument_name(function, position), detail))


def refuse_value(function: str, position: int, detail: str, session: int) -> None:
    """A setting outside its range, refused before the call with the status
    the driver gives it and the range named, in the kxcmp tool's words."""
    status = c.parameter_status(position)
    raise ArgumentError(status, function, message(status, session), detail)


def closed(function: str) -> Error:
    """What every call on a closed session raises."""
    return Error(c.VI_ERROR_INV_OBJECT, function, message(c.VI_ERROR_INV_OBJECT), "the session is closed")
