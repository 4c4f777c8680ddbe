"""The VISA library the driver bound, for the event operations the driver
does not offer (viEnableEvent, viWaitOnEvent, viClose, ...).

The driver loads its VISA library itself, at its first VISA call: the one
KXCMP_VISA_LIBRARY names, or else the first of its list of names that loads
and exports every operation it uses. It does not say which it took. Here the
same choice is repeated without loading anything: each candidate is asked of
the dynamic loader with RTLD_NOLOAD, which hands out a library only when it
is already in the process, under that name or as that file, and then the
very instance the driver uses. A candidate counts when it exports the
operations the driver's binding resolves and knows the session (it gives the
session's resource name), so that a second VISA that only happens to be
loaded too (for instance by PyVISA) is never taken for the driver's."""

import ctypes
import os
from typing import Dict, Optional, Tuple

from . import _codes as c
from ._errors import LibraryNotFound
from ._status import VISA_LIBRARY_NAMES

# What the driver's binding resolves; a library without one of these is not
# one the driver could have bound.
_BOUND_OPERATIONS = (
    "viOpenDefaultRM", "viOpen", "viClose", "viSetAttribute", "viGetAttribute", "viFindRsrc", "viFindNext",
    "viWrite", "viRead", "viIn16", "viClear", "viStatusDesc", "viEnableEvent", "viDisableEvent",
    "viDiscardEvents", "viWaitOnEvent",
)

_P = ctypes.POINTER
_PROTOTYPES: Dict[str, Tuple[type, ...]] = {
    "viClose": (c.ViObject,),
    "viSetAttribute": (c.ViObject, c.ViAttr, c.ViAttrState),
    "viGetAttribute": (c.ViObject, c.ViAttr, ctypes.c_void_p),
    "viEnableEvent": (c.ViSession, c.ViEventType, c.ViUInt16, c.ViUInt32),
    "viDisableEvent": (c.ViSession, c.ViEventType, c.ViUInt16),
    "viDiscardEvents": (c.ViSession, c.ViEventType, c.ViUInt16),
    "viWaitOnEvent": (c.ViSession, c.ViEventType, c.ViUInt32, _P(c.ViEventType), _P(c.ViEvent)),
    "viStatusDesc": (c.ViObject, c.ViStatus, ctypes.c_char_p),
    "viWrite": (c.ViSession, ctypes.c_char_p, c.ViUInt32, _P(c.ViUInt32)),
    "viRead": (c.ViSession, ctypes.c_char_p, c.ViUInt32, _P(c.ViUInt32)),
    "viClear": (c.ViSession,),
    "viOpenDefaultRM": (_P(c.ViSession),),
    "viOpen": (c.ViSession, ctypes.c_char_p, c.ViUInt32, c.ViUInt32, _P(c.ViSession)),
}
# The status byte, which a complete VISA offers; a query waits on it for its
# reply (see _prompt). Without it the driver's own exchange is used.
# Locks, which every complete VISA offers too; without them the package's
# exchanges go unlocked (see _lock).
_OPTIONAL_PROTOTYPES: Dict[str, Tuple[type, ...]] = {
    "viReadSTB": (c.ViSession, _P(c.ViUInt16)),
    "viLock": (c.ViSession, c.ViUInt32, c.ViUInt32, ctypes.c_char_p, ctypes.c_char_p),
    "viUnlock": (c.ViSession,),
}


class VisaLibrary:
    """The event operations of one loaded VISA library, and the message
    operations a query needs beside the status byte."""

    def __init__(self, library: ctypes.CDLL, name: str) -> None:
        self.name = name
        for operation, types in _PROTOTYPES.items():
            entry = getattr(library, operation)
            entry.argtypes = list(types)
            entry.restype = c.ViStatus
        self.viClose = library.viClose
        self.viSetAttribute = library.viSetAttribute
        self.viGetAttribute = library.viGetAttribute
        self.viEnableEvent = library.viEnableEvent
        self.viDisableEvent = library.viDisableEvent
        self.viDiscardEvents = library.viDiscardEvents
        self.viWaitOnEvent = library.viWaitOnEvent
        self.viWrite = library.viWrite
        self.viRead = library.viRead
        self.viClear = library.viClear
        self.viOpenDefaultRM = library.viOpenDefaultRM
        self.viOpen = library.viOpen
        self.viReadSTB = None
        self.viLock = None
        self.viUnlock = None
        for operation, types in _OPTIONAL_PROTOTYPES.items():
            entry = getattr(library, operation, None)
            if entry is not None:
                entry.argtypes = list(types)
                entry.restype = c.ViStatus
                setattr(self, operation, entry)

    def knows(self, session: int) -> bool:
        """Whether the session is one of this library's."""
        name = ctypes.create_string_buffer(256)
        return not c.is_failure(self.viGetAttribute(session, c.VI_ATTR_RSRC_NAME, name))


def _already_loaded(name: str) -> Optional[ctypes.CDLL]:
    try:
        return ctypes.CDLL(name, mode=os.RTLD_NOLOAD | os.RTLD_LOCAL)
    except OSError:
        return None


def loaded_library() -> Optional[VisaLibrary]:
    """The first candidate for the driver's VISA library that is in the
    process, without a session to tell it by; None when there is none. For
    the wait of an open that another program's lock refused."""
    named = os.environ.get("KXCMP_VISA_LIBRARY", "")
    for name in (named,) if named else VISA_LIBRARY_NAMES:
        library = _already_loaded(name)
        if library is not None and all(hasattr(library, operation) for operation in _BOUND_OPERATIONS):
            return VisaLibrary(library, name)
    return None


def bound_library(session: int) -> VisaLibrary:
    """The VISA library instance that holds the driver's session. The driver
    must have bound it already, as it has for any open session."""
    named = os.environ.get("KXCMP_VISA_LIBRARY", "")
    names = (named,) if named else VISA_LIBRARY_NAMES
    tried = []
    for name in names:
        library = _already_loaded(name)
        if library is None:
            tried.append("%s: not loaded" % name)
            continue
        if not all(hasattr(library, operation) for operation in _BOUND_OPERATIONS):
            tried.append("%s: lacks VISA operations" % name)
            continue
        visa = VisaLibrary(library, name)
        if visa.knows(session):
            return visa
        tried.append("%s: does not know session %d" % (name, session))
    raise LibraryNotFound(c.VI_ERROR_LIBRARY_NFOUND, "viEnableEvent",
                          "the VISA library the driver bound could not be found in the process", tried,
                          "KXCMP_VISA_LIBRARY names it" if named else "set KXCMP_VISA_LIBRARY to the driver's VISA")
