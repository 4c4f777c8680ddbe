"""The module's VISA lock, which keeps other programs' exchanges out of this
program's: each public method of KX720 holds an exclusive lock on the
driver's session for its exchanges, and KX720.lock() holds one across a
block of calls.

Locks are counted here, per session: only the outermost one of a block is a
VISA call, so the calls inside it cost no lock of their own. A VISA library
without viLock shares nothing, and the exchanges then go unlocked."""

import ctypes
from typing import List, Optional, Tuple

from . import _codes as c
from ._errors import Error, LockRefused
from ._status import check, error_for, message
from ._visa import VisaLibrary, loaded_library

# viLock writes a shared lock's access key into a ViChar[256].
_KEY_SIZE = 256


def holders(visa: VisaLibrary, session: int) -> str:
    """The programs holding a lock on the session's resource, as the VISA
    library names them; "" when it cannot say. Only the simulated chassis
    is asked, by its vendor attribute."""
    maker = c.ViUInt16()
    if c.is_failure(visa.viGetAttribute(session, c.VI_ATTR_RSRC_MANF_ID, ctypes.byref(maker))):
        return ""
    if maker.value != c.KXSIM_MANF_ID:
        return ""
    text = ctypes.create_string_buffer(_KEY_SIZE)
    if c.is_failure(visa.viGetAttribute(session, c.KXSIM_ATTR_LOCK_HOLDERS, text)):
        return ""
    return text.value.decode("latin-1")


def refused(visa: Optional[VisaLibrary], session: int, status: int, resource: str, timeout: float) -> LockRefused:
    named = holders(visa, session) if visa is not None and session else ""
    return LockRefused(status, "viLock", message(status, session), resource, named, timeout)


def is_refusal(status: int) -> bool:
    return c.unsigned(status) in (c.VI_ERROR_TMO, c.VI_ERROR_RSRC_LOCKED)


def _milliseconds(timeout: float) -> int:
    return max(0, min(int(timeout), 0xFFFFFFFE))


class Locks:
    """The locks one KX720 holds on its session: a stack of "exclusive" and
    "shared", innermost last."""

    def __init__(self) -> None:
        self.held: List[str] = []
        self.key: Optional[str] = None

    def take(self, visa: Optional[VisaLibrary], session: int, resource: str, shared: bool, timeout: float,
             key: Optional[str]) -> Optional[str]:
        """Takes one more lock and returns the shared lock's access key (None
        for an exclusive one). A shared lock inside an exclusive one could not
        be released in its turn (viUnlock gives up the exclusive lock first),
        so it is refused."""
        kind = "shared" if shared else "exclusive"
        if shared and "exclusive" in self.held:
            raise ValueError("a shared lock cannot be taken inside an exclusive one")
        if kind in self.held and (not shared or key in (None, self.key)):
            self.held.append(kind)  # VISA would only count it
            return self.key if shared else None
        if visa is None or visa.viLock is None:
            self.held.append(kind)  # nothing to lock with: nothing is shared either
            return key if shared else None
        access = ctypes.create_string_buffer(_KEY_SIZE)
        requested = key.encode("latin-1") if shared and key else None
        status = visa.viLock(session, c.VI_SHARED_LOCK if shared else c.VI_EXCLUSIVE_LOCK, _milliseconds(timeout),
                             requested, access if shared else None)
        if is_refusal(status):
            raise refused(visa, session, status, resource, timeout)
        check("viLock", status, session)
        self.held.append(kind)
        if shared:
            self.key = access.value.decode("latin-1")
            return self.key
        return None

    def release(self, visa: Optional[VisaLibrary], session: int) -> None:
        """Gives up the innermost lock; a session already closed has none."""
        kind = self.held.pop()
        if kind in self.held or visa is None or visa.viUnlock is None or not session:
            return
        if kind == "shared":
            self.key = None
        status = visa.viUnlock(session)
        if c.is_failure(status) and c.unsigned(status) != c.VI_ERROR_INV_OBJECT:
            raise error_for(status, "viUnlock", session)


def wait_for_resource(resource: bytes, wait: float, timeout: float) -> Optional[LockRefused]:
    """For an open that another program's lock refused (the driver's open
    clears the module's interface, which a locked-out session cannot):
    waits at most `wait` ms (what is left of the lock timeout `timeout`),
    on a session of its own, until no program
    holds a lock on the resource. None when it was free for a moment, the
    refusal when not; an Error when it cannot wait at all."""
    visa = loaded_library()
    if visa is None or visa.viLock is None:
        raise Error(c.VI_ERROR_RSRC_LOCKED, "kxcmp_init", message(c.VI_ERROR_RSRC_LOCKED),
                    "the module is locked and the VISA library offers no lock to wait for")
    rm = c.ViSession(0)
    check("viOpenDefaultRM", visa.viOpenDefaultRM(ctypes.byref(rm)))
    try:
        session = c.ViSession(0)
        check("viOpen", visa.viOpen(rm, resource, c.VI_NO_LOCK, 0, ctypes.byref(session)))
        status = visa.viLock(session, c.VI_EXCLUSIVE_LOCK, _milliseconds(wait), None, None)
        if is_refusal(status):
            return refused(visa, session.value, status, resource.decode("latin-1"), timeout)
        check("viLock", status, session.value)
        visa.viUnlock(session)
        return None
    finally:
        visa.viClose(rm)


def open_locked(resource: bytes, timeout: float, id_query: bool) -> Tuple[int, int]:
    """For an open that another program's lock refused: a session of the
    package's own, opened with the exclusive lock (viOpen waits for it at
    most timeout ms), which takes the driver's place: kxcmp_init's steps of
    the library build (no I/O timeout, the identity check, the interface
    clear) made under that lock, which is then released. An open without a
    lock must find the module unlocked for an instant, which a program that
    locks it back to back never leaves. Returns (resource manager, session);
    raises LockRefused or the failure."""
    visa = loaded_library()
    if visa is None or visa.viLock is None:
        raise Error(c.VI_ERROR_RSRC_LOCKED, "kxcmp_init", message(c.VI_ERROR_RSRC_LOCKED),
                    "the module is locked and the VISA library offers no lock to wait for")
    rm = c.ViSession(0)
    check("viOpenDefaultRM", visa.viOpenDefaultRM(ctypes.byref(rm)))
    session = c.ViSession(0)
    status = visa.viOpen(rm, resource, c.VI_EXCLUSIVE_LOCK, _milliseconds(timeout), ctypes.byref(session))
    try:
        if is_refusal(status):
            refusal = wait_for_resource(resource, 0, timeout)
            raise refusal if refusal is not None else error_for(status, "viOpen")
        check("viOpen", status)
        status = visa.viSetAttribute(session, c.VI_ATTR_TMO_VALUE, c.VI_TMO_INFINITE)
        if not c.is_failure(status) and id_query:
            for attribute, expected, wrong in ((c.VI_ATTR_MANF_ID, 0xD61, c.kxcmp_ERROR_INVALID_MANF_ID),
                                               (c.VI_ATTR_MODEL_CODE, 0x2D0, c.kxcmp_ERROR_INVALID_MODEL_CODE)):
                value = c.ViUInt16()
                status = visa.viGetAttribute(session, attribute, ctypes.byref(value))
                if c.is_failure(status):
                    break
                if value.value & 0xFFF != expected:
                    status = wrong
                    break
        if not c.is_failure(status):
            status = visa.viClear(session)
        if c.is_failure(status):
            raise error_for(status, "kxcmp_init")
        visa.viUnlock(session)
    except BaseException:
        visa.viClose(rm)
        raise
    return rm.value, session.value
