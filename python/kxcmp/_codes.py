"""Status codes, VISA identifiers and C types the package uses, under the
names the driver's header and the VISA standard give them.

Statuses are kept as the header writes them: unsigned 32-bit values
(0xBFFC0804), so that they compare equal to the hexadecimal constants of the
documentation. The C functions return them as signed 32-bit integers."""

import ctypes

ViStatus = ctypes.c_int32
ViSession = ctypes.c_uint32
ViObject = ctypes.c_uint32
ViEvent = ctypes.c_uint32
ViEventType = ctypes.c_uint32
ViAttr = ctypes.c_uint32
ViAttrState = ctypes.c_uint64
ViBoolean = ctypes.c_uint16
ViInt16 = ctypes.c_int16
ViUInt16 = ctypes.c_uint16
ViInt32 = ctypes.c_int32
ViUInt32 = ctypes.c_uint32
ViReal32 = ctypes.c_float
ViReal64 = ctypes.c_double

VI_SUCCESS = 0
VI_ERROR_INV_OBJECT = 0xBFFF000E
VI_ERROR_RSRC_NFOUND = 0xBFFF0011
VI_ERROR_RSRC_LOCKED = 0xBFFF000F
VI_ERROR_TMO = 0xBFFF0015
VI_ERROR_NSUP_OPER = 0xBFFF0067
VI_ERROR_INV_ACCESS_KEY = 0xBFFF0021
VI_ERROR_NENABLED = 0xBFFF002F
VI_ERROR_LIBRARY_NFOUND = 0xBFFF009E
VI_ERROR_PARAMETER1 = 0xBFFC0001
VI_ERROR_PARAMETER8 = 0xBFFC0008
VI_WARN_QUEUE_OVERFLOW = 0x3FFF000C

kxcmp_ERROR_DEVICE_NOT_READY = 0xBFFC0803
kxcmp_ERROR_INSTRUMENT_ERROR = 0xBFFC0804

VI_ATTR_RSRC_NAME = 0xBFFF0002
VI_ATTR_MAX_QUEUE_LENGTH = 0x3FFF0005
VI_ATTR_SIGP_STATUS_ID = 0x3FFF4011
VI_EVENT_VXI_SIGP = 0x3FFF2020
VI_QUEUE = 1
VI_ATTR_RSRC_MANF_ID = 0x3FFF0175
VI_ATTR_MANF_ID = 0x3FFF00D9
VI_ATTR_MODEL_CODE = 0x3FFF00DF
VI_ATTR_TMO_VALUE = 0x3FFF001A
VI_TMO_INFINITE = 0xFFFFFFFF
kxcmp_ERROR_INVALID_MANF_ID = 0xBFFC0800
kxcmp_ERROR_INVALID_MODEL_CODE = 0xBFFC0801
VI_NO_LOCK = 0
VI_EXCLUSIVE_LOCK = 1
VI_SHARED_LOCK = 2
# The simulated chassis's vendor attribute that names the programs holding a
# lock, and its implementation's manufacturer ID: asked only of that library.
KXSIM_ATTR_LOCK_HOLDERS = 0x3FFFF0C1
KXSIM_MANF_ID = 0xF0C

# Event codes (Status/ID bits 8 to 14) of the module's interrupts: one per
# conditioned bit turning on, and Request True through the status byte.
INTERRUPT_CODES = (0x7B, 0x7D)

NUM_CHANNELS = 16
# A reply field can be 1024 characters; the driver terminates it.
TEXT_SIZE = 1025
# kxcmp_error_message writes at most 256 characters with the terminator.
MESSAGE_SIZE = 256


def parameter_status(position: int) -> int:
    """VI_ERROR_PARAMETERn for argument `position` (the session is 1)."""
    return VI_ERROR_PARAMETER1 + position - 1


def unsigned(status: int) -> int:
    """A ViStatus as the header writes it."""
    return status & 0xFFFFFFFF


def is_failure(status: int) -> bool:
    """True for a negative ViStatus, given either signed or unsigned."""
    return unsigned(status) >= 0x80000000
