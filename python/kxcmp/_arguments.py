"""The conversion and checking of arguments before they go to the driver."""

import math
import operator
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

from . import _codes as c
from ._status import refuse, refuse_value

Channels = Union[int, Iterable[int], str]
"""Channels: one number 1..16, an iterable of them, or a text as the kxcmp
tool takes it: "all", "5", "1-4", "1,3,5-16"."""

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


def _parse_channel_text(text: str, function: str, position: int, session: int) -> List[int]:
    """The channels of a text in the kxcmp tool's syntax, in order, each
    once: "all", or entries N or N-M (1..16) separated by commas."""
    shown = "CHANNELS %r" % text
    if text == "all":
        return list(range(1, c.NUM_CHANNELS + 1))
    chosen = [False] * c.NUM_CHANNELS
    for entry in text.split(","):
        if not entry:
            refuse(function, position, "%s has an empty entry" % shown, session)
        first_text, _, last_text = entry.partition("-")
        if "-" not in entry:
            last_text = first_text
        bounds = []
        for part in (first_text, last_text):
            if not (part.isascii() and part.isdigit() and 1 <= int(part) <= c.NUM_CHANNELS):
                refuse(function, position, "%s: %r is not a channel 1..16" % (shown, part), session)
            bounds.append(int(part))
        if bounds[0] > bounds[1]:
            refuse(function, position, "%s: the range %r runs backwards" % (shown, entry), session)
        for n in range(bounds[0], bounds[1] + 1):
            chosen[n - 1] = True
    return [n + 1 for n in range(c.NUM_CHANNELS) if chosen[n]]


def _channel_text(numbers: Iterable[int]) -> str:
    """Channel numbers in the kxcmp tool's syntax, ranges joined: "1-4,7"."""
    ordered = sorted(set(numbers))
    parts: List[str] = []
    k = 0
    while k < len(ordered):
        end = k
        while end + 1 < len(ordered) and ordered[end + 1] == ordered[end] + 1:
            end += 1
        parts.append(str(ordered[k]) if end == k else "%d-%d" % (ordered[k], ordered[end]))
        k = end + 1
    return ",".join(parts)


def _channel_list(channels: Channels, function: str, position: int, session: int) -> List[int]:
    """The channel numbers of an int, an iterable of ints or a text in the
    kxcmp tool's syntax; each int must fit a ViInt16 (the range 1..16 and the
    count are checked by the caller, in the driver's order)."""
    if isinstance(channels, str):
        return _parse_channel_text(channels, function, position, session)
    if isinstance(channels, bool):
        raise TypeError("channels must be an int, an iterable of ints or a text such as \"1-4\", not bool")
    if isinstance(channels, int) or hasattr(channels, "__index__"):
        return [_integer(channels, function, position, _INT16, "channel", session)]
    try:
        items = list(channels)
    except TypeError:
        raise TypeError("channels must be an int, an iterable of ints or a text such as \"1-4\", not %s"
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


def _checked_lock_timeout(milliseconds: float) -> float:
    value = _real(milliseconds, "lock_timeout")
    if not 0 <= value < 0xFFFFFFFF:
        raise ValueError("lock_timeout takes milliseconds from 0 to 4294967294, not %r" % milliseconds)
    return value


def _checked_timeout(milliseconds: Optional[float]) -> Optional[float]:
    if milliseconds is None:
        return None
    value = _real(milliseconds, "timeout")
    if not value > 0 or math.isinf(value):
        raise ValueError("timeout takes milliseconds above 0 (or None), not %r" % milliseconds)
    return value


def _check_channels(numbers: Sequence[int], function: str, list_position: int, count_position: int,
                    session: int) -> None:
    """The count, then each number, as the driver checks them."""
    if not 1 <= len(numbers) <= c.NUM_CHANNELS:
        refuse_value(function, count_position, "%d channels given, 1 to 16 can be" % len(numbers), session)
    for n in numbers:
        if not 1 <= n <= c.NUM_CHANNELS:
            refuse_value(function, list_position, "%d is not a channel 1..16" % n, session)
