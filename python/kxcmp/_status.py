"""Turning the driver's statuses into exceptions and warnings."""

import ctypes
import os
import warnings
from typing import NoReturn, Optional, Tuple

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


def first_module_error(session: int) -> Tuple[Optional[int], str]:
    """The oldest entry of the module's error queue, or (None, "") when it
    cannot be read."""
    code = c.ViInt32()
    text = ctypes.create_string_buffer(c.TEXT_SIZE)
    if c.is_failure(driver(session).kxcmp_error_query(session, ctypes.byref(code), text)):
        return None, ""
    return code.value, unquoted(text.value.decode("latin-1"))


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
        code, entry = first_module_error(session)
        return InstrumentError(status, function, text, code, entry, detail)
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


def closed(function: str) -> Error:
    """What every call on a closed session raises."""
    return Error(c.VI_ERROR_INV_OBJECT, function, message(c.VI_ERROR_INV_OBJECT), "the session is closed")
