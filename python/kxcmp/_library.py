"""Finding and loading the driver, libkxcmp.so.1, and the C prototypes of
its 28 functions.

Where the driver comes from, in order:
  1. KXCMP_LIBRARY, a path (or a name for the dynamic loader), when it is set
     and not empty; nothing else is tried then;
  2. the installed driver: beside an installed package (the library
     directory recorded by `cmake --install` and the Debian package, relative
     to the package), then libkxcmp.so.1 through the dynamic loader's search
     (LD_LIBRARY_PATH, the system's library directories);
  3. when the package runs from a checkout (python/kxcmp beside driver/), the
     build tree's build/release/lib/libkxcmp.so.1.
A candidate counts only when it loads and exports all 28 functions.

The direct driver, libkxcmp-direct.so.1 (kxcmp.open(direct=True)), is the
front-panel build of the same driver: no readiness polling before each
transfer, the VISA timeout instead. It is taken from the directory the
driver above came from, then through the dynamic loader's search. Which of
the two a session was opened with is recorded here, and every call on that
session goes to the same one: driver(session).
"""

import ctypes
import importlib
import os
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Set, Tuple

from . import _codes as c
from ._errors import LibraryNotFound

SONAME = "libkxcmp.so.1"
DIRECT_SONAME = "libkxcmp-direct.so.1"

_P = ctypes.POINTER
_TEXT = ctypes.c_char_p  # ViConstString in, and ViChar[] out (a ctypes buffer)

# name: (argument names, argument types), in the header's order.
PROTOTYPES: Dict[str, Tuple[Tuple[str, ...], Tuple[type, ...]]] = {
    "kxcmp_init": (("resource_name", "id_query", "reset", "session"),
                   (_TEXT, c.ViBoolean, c.ViBoolean, _P(c.ViSession))),
    "kxcmp_close": (("session",), (c.ViSession,)),
    "kxcmp_reset": (("session",), (c.ViSession,)),
    "kxcmp_self_test": (("session", "self_test_result", "self_test_message"),
                        (c.ViSession, _P(c.ViInt16), _TEXT)),
    "kxcmp_error_query": (("session", "error_code", "error_message"),
                          (c.ViSession, _P(c.ViInt32), _TEXT)),
    "kxcmp_revision_query": (("session", "driver_revision", "instrument_revision"),
                             (c.ViSession, _TEXT, _TEXT)),
    "kxcmp_direct_io": (("session", "command", "response"), (c.ViSession, _TEXT, _TEXT)),
    "kxcmp_scan_chassis": (("logical_address_list", "slot_list", "interface_list", "module_count", "gpib_vxi"),
                           (_P(c.ViInt16), _P(c.ViInt16), _P(c.ViInt16), _P(c.ViInt16), _P(c.ViInt16))),
    "kxcmp_error_message": (("session", "status_code", "message"), (c.ViSession, c.ViStatus, _TEXT)),
    "kxcmp_enable_disable_SCPILog": (("logging", "log_file_path"), (c.ViInt16, _TEXT)),
    "kxcmp_enable_disable_channels": (("session", "channel_mask", "channel_list", "num_channels"),
                                      (c.ViSession, c.ViUInt16, _P(c.ViInt16), c.ViInt16)),
    "kxcmp_config_channels": (("session", "channel_list", "num_channels", "threshold_list", "polarity_list",
                               "range_list"),
                              (c.ViSession, _P(c.ViInt16), c.ViInt16, _P(c.ViReal32), _P(c.ViInt16),
                               _P(c.ViInt16))),
    "kxcmp_query_channel_params": (("session", "channel", "channel_mask", "threshold", "polarity", "range"),
                                   (c.ViSession, c.ViInt16, _P(c.ViUInt16), _P(c.ViReal32), _P(c.ViInt16),
                                    _P(c.ViInt16))),
    "kxcmp_config_interrupt_polarity": (("session", "irq_polarity", "latched_irq_polarity"),
                                        (c.ViSession, c.ViUInt16, c.ViUInt16)),
    "kxcmp_query_interrupt_polarity": (("session", "irq_polarity", "latched_irq_polarity"),
                                       (c.ViSession, _P(c.ViUInt16), _P(c.ViUInt16))),
    "kxcmp_config_debounce": (("session", "debounce_time"), (c.ViSession, c.ViReal64)),
    "kxcmp_query_debounce": (("session", "debounce_time"), (c.ViSession, _P(c.ViReal64))),
    "kxcmp_set_board_parameters": (("session", "irq_polarity", "latched_irq_polarity", "debounce_time"),
                                   (c.ViSession, c.ViUInt16, c.ViUInt16, c.ViReal64)),
    "kxcmp_config_reg_interface": (("session", "reg_interface", "reg_mask", "iack_response", "clear_latch"),
                                   (c.ViSession, c.ViUInt16, c.ViUInt16, c.ViUInt16, c.ViUInt16)),
    "kxcmp_query_reg_interface": (("session", "reg_interface", "reg_mask", "iack_response", "clear_latch"),
                                  (c.ViSession, _P(c.ViUInt16), _P(c.ViUInt16), _P(c.ViUInt16),
                                   _P(c.ViUInt16))),
    "kxcmp_read_data": (("session", "register_type", "register_value"),
                        (c.ViSession, c.ViInt16, _P(c.ViUInt16))),
    "kxcmp_query_latched_reg": (("session", "register_value"), (c.ViSession, _P(c.ViUInt16))),
    "kxcmp_setup_and_read_data": (("session", "channel_list", "num_channels", "threshold_list", "polarity_list",
                                   "range_list", "latched_data", "raw_data", "cond_data"),
                                  (c.ViSession, _P(c.ViInt16), c.ViInt16, _P(c.ViReal32), _P(c.ViInt16),
                                   _P(c.ViInt16), _P(c.ViUInt16), _P(c.ViUInt16), _P(c.ViUInt16))),
    "kxcmp_set_status_mask": (("session", "sre_mask", "ese_mask", "oper_enable_mask"),
                              (c.ViSession, c.ViInt16, c.ViInt16, c.ViInt16)),
    "kxcmp_set_oper_complete": (("session",), (c.ViSession,)),
    "kxcmp_get_oper_complete": (("session", "opc_result"), (c.ViSession, _P(c.ViInt16))),
    "kxcmp_clear_status_reg": (("session",), (c.ViSession,)),
    "kxcmp_query_device_status_reg": (("session", "status_register", "status_result"),
                                      (c.ViSession, c.ViInt16, _P(c.ViInt32))),
}


def argument_name(function: str, position: int) -> str:
    """The name of argument `position` (1 = the first) of a driver function."""
    names = PROTOTYPES.get(function, ((),))[0]
    return names[position - 1] if 1 <= position <= len(names) else "argument %d" % position


def _package_dir() -> Path:
    return Path(__file__).resolve().parent


def candidates() -> Tuple[List[str], bool]:
    """The places to load the driver from, in order, and whether they come
    from KXCMP_LIBRARY."""
    named = os.environ.get("KXCMP_LIBRARY", "")
    if named:
        return [named], True
    found: List[str] = []
    try:
        # Written by the installation; absent in a checkout and a pip install.
        installed = importlib.import_module(__package__ + "._install")
        found.append(str(_package_dir() / installed.LIBRARY_DIR / SONAME))
    except ImportError:
        pass
    found.append(SONAME)
    checkout = _package_dir().parent.parent
    if (checkout / "driver" / "Kxcmp.h").is_file():
        found.append(str(checkout / "build" / "release" / "lib" / SONAME))
    return found, False


def _load(names: Sequence[str], explicit: bool, soname: str = SONAME) -> ctypes.CDLL:
    tried: List[str] = []
    for name in names:
        try:
            library = ctypes.CDLL(name)
        except OSError as error:
            tried.append("%s: %s" % (name, error))
            continue
        missing = [f for f in PROTOTYPES if not hasattr(library, f)]
        if missing:
            tried.append("%s: does not export %s" % (name, ", ".join(missing[:3])))
            continue
        for function, (_, types) in PROTOTYPES.items():
            entry = getattr(library, function)
            entry.argtypes = list(types)
            entry.restype = c.ViStatus
        return library
    how = "KXCMP_LIBRARY names it" if explicit else "set KXCMP_LIBRARY to its path"
    raise LibraryNotFound(c.VI_ERROR_LIBRARY_NFOUND, "dlopen", "the KX720 driver %s could not be loaded" % soname,
                          tried, how)


_driver: Optional[ctypes.CDLL] = None
_direct: Optional[ctypes.CDLL] = None
# The sessions open on the direct driver. Session numbers come from the one
# VISA library both drivers bind, so they never collide.
_direct_sessions: Set[int] = set()


def driver(session: int = 0) -> ctypes.CDLL:
    """The driver of a session: the direct driver for one opened on it,
    otherwise libkxcmp.so.1, loaded on first use. Two threads that race here
    load the same library twice, which the dynamic loader hands out as one."""
    global _driver
    if session and session in _direct_sessions and _direct is not None:
        return _direct
    if _driver is None:
        names, explicit = candidates()
        _driver = _load(names, explicit)
    return _driver


def direct_driver() -> ctypes.CDLL:
    """The direct driver, loaded on first use, from beside libkxcmp.so.1."""
    global _direct
    if _direct is None:
        beside = os.path.dirname(driver()._name)
        names = ([os.path.join(beside, DIRECT_SONAME)] if beside else []) + [DIRECT_SONAME]
        _direct = _load(names, False, DIRECT_SONAME)
    return _direct


def loaded_drivers() -> List[ctypes.CDLL]:
    """libkxcmp.so.1, and the direct driver once it is loaded."""
    return [driver()] + ([_direct] if _direct is not None else [])


def opened(session: int, direct: bool) -> None:
    """Records which driver opened a session."""
    if direct:
        _direct_sessions.add(session)


def closed_session(session: int) -> None:
    """Forgets a closed session."""
    _direct_sessions.discard(session)
