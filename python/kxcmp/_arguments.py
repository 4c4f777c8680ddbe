"""The conversion and checking of arguments before they go to the driver."""

import math
import operator
from typing import Any, Iterable, List, Sequence, Tuple, Union

from . import _codes as c
from ._status import refuse

Channels = Union[int, Iterable[int], str]
"""Channels: one number 1..16, an iterable of them, or "all"."""

_INT16 = (-32768, 32767)
_UINT16 = (0, 65535)
_FLOAT32_MAX = 3.4028234663852886e38


def _integer(value: Any, function: str, position: int, limits: Tuple[int, int], what: str,
             session: int = 0) -> int:
    """An integer argument that fits its C type; the driver checks its range."""
    if isinstance(value, bool):
        raise TypeError("%s must be an int, not bool" % what)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an int, not %s" % (what, type(value).__name__)) from None
    if not limits[0] <= number <= limits[1]:
        refuse(function, position, "%s %d" % (what, number), session)
    return number


def _switch(value: Any, function: str, position: int, what: str, session: int = 0) -> int:
    """A 0/1 switch: a bool, or an int for the driver to check."""
    if isinstance(value, bool):
        return int(value)
    return _integer(value, function, position, _UINT16, what, session)


def _real(value: Any, what: str) -> float:
    """A real number; NaN and infinities go to the driver, which refuses them."""
    kind = type(value)
    if isinstance(value, (bool, str, bytes)) or not (hasattr(kind, "__float__") or hasattr(kind, "__index__")):
        raise TypeError("%s must be a number, not %s" % (what, kind.__name__))
    try:
        return float(value)
    except OverflowError:  # an int beyond the doubles
        return math.inf if value > 0 else -math.inf


def _single(value: float) -> float:
    """A value for a ViReal32, an infinity beyond its range (ctypes would
    not say)."""
    if math.isfinite(value) and abs(value) > _FLOAT32_MAX:
        return math.copysign(math.inf, value)
    return value


def _text(value: Any, function: str, position: int, what: str, session: int = 0) -> bytes:
    """A text argument: str (ASCII) or bytes, without NUL characters, which
    would cut it short."""
    if isinstance(value, str):
        try:
            data = value.encode("ascii")
        except UnicodeEncodeError as error:
            refuse(function, position, "%s is not ASCII (%s)" % (what, error.reason), session)
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    else:
        raise TypeError("%s must be str or bytes, not %s" % (what, type(value).__name__))
    if b"\0" in data:
        refuse(function, position, "%s contains a NUL character" % what, session)
    return data


def _channel_list(channels: Channels, function: str, position: int, session: int) -> List[int]:
    """The channel numbers of an int, an iterable of ints or "all"; each must
    fit a ViInt16 (the driver checks 1..16 and the count)."""
    if isinstance(channels, str):
        if channels != "all":
            refuse(function, position, "%r is not \"all\"" % channels, session)
        return list(range(1, c.NUM_CHANNELS + 1))
    if isinstance(channels, bool):
        raise TypeError("channels must be an int, an iterable of ints or \"all\", not bool")
    if isinstance(channels, int) or hasattr(channels, "__index__"):
        return [_integer(channels, function, position, _INT16, "channel", session)]
    try:
        items = list(channels)
    except TypeError:
        raise TypeError("channels must be an int, an iterable of ints or \"all\", not %s"
                        % type(channels).__name__) from None
    return [_integer(item, function, position, _INT16, "channel", session) for item in items]


def _per_channel(value: Any, count: int, what: str) -> List[Any]:
    """One value for every listed channel, or a sequence of one per channel."""
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence):
        return [value] * count
    if len(value) != count:
        raise ValueError("%s: %d values for %d channels" % (what, len(value), count))
    return list(value)


def _shortest(value: float) -> float:
    """A ViReal32 as the shortest decimal that stands for it (-2.48, not
    -2.4800000190734863)."""
    if not math.isfinite(value):
        return value
    for digits in range(1, 10):
        candidate = float("%.*g" % (digits, value))
        if c.ViReal32(candidate).value == value:
            return candidate
    return value


def _array(ctype: Any, values: Sequence[Any]) -> Any:
    return (ctype * max(len(values), 1))(*values)
