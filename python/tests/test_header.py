"""The package restates the driver's header (driver/Kxcmp.h) and our VISA
declarations (platform/visa/visa_types.h): its prototypes, status codes and
sizes. These tests read both headers and compare, so that a change on
either side cannot pass unseen."""

import ctypes
import re
from typing import Dict, List, Tuple

import kxcmp._codes as c
import kxcmp._instrument as instrument
from kxcmp._library import PROTOTYPES
from kxcmp._visa import _OPTIONAL_PROTOTYPES, _PROTOTYPES

from conftest import SOURCE

KXCMP_H = (SOURCE / "driver" / "Kxcmp.h").read_text()
VISA_TYPES_H = (SOURCE / "platform" / "visa" / "visa_types.h").read_text()
VISA_OPERATIONS_H = "".join((SOURCE / "platform" / "visa" / name).read_text()
                            for name in ("visa_operations.h", "visa_extra_operations.h"))


def without_comments(text: str) -> str:
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def defines(text: str) -> Dict[str, float]:
    """Every object-like #define whose value is a number, a cast number or a
    parenthesised one, by name."""
    values = {}
    for name, value in re.findall(r"^#define\s+(\w+)\s+(.+?)\s*$", without_comments(text), flags=re.M):
        value = re.sub(r"\(\(\w+\)\s*(.+?)\)$", r"\1", value).strip("()")
        number = re.fullmatch(r"([-+]?(?:0x[0-9A-Fa-f]+|\d+(?:\.\d*)?(?:[eE][-+]?\d+)?))[fFuUlL]*", value)
        if number:
            text_value = number.group(1)
            values[name] = int(text_value, 16) if "x" in text_value.lower() else float(text_value)
    return values


def prototypes(text: str, pattern: str) -> List[Tuple[str, List[Tuple[str, str]]]]:
    """(function, [(type, name), ...]) for every declaration that pattern
    finds (its groups: the name and the parameter list), in the header's
    order; an array parameter's type ends in []."""
    found = []
    # Macro rows go on over line ends with a backslash.
    text = without_comments(text).replace("\\\n", " ")
    for function, parameters in re.findall(pattern, text, flags=re.S):
        arguments = []
        for parameter in (p.strip() for p in parameters.split(",")):
            if parameter in ("", "void", "..."):
                continue
            m = re.fullmatch(r"(.+?)\s*\b(\w+)\s*(\[\])?", " ".join(parameter.split()))
            assert m, parameter
            base = re.sub(r"^const\s+", "", m.group(1))
            arguments.append((base + ("[]" if m.group(3) else ""), m.group(2)))
        found.append((function, arguments))
    return found


HEADER = defines(KXCMP_H)
VISA = defines(VISA_TYPES_H)

_P = ctypes.POINTER
# The ctypes type each C type of the headers stands for: scalars by value,
# the ViP… names and arrays as pointers, every text as char*.
SCALARS = {"ViSession": c.ViSession, "ViObject": c.ViObject, "ViEvent": c.ViEvent, "ViEventType": c.ViEventType,
           "ViAttr": c.ViAttr, "ViAttrState": c.ViAttrState, "ViBoolean": c.ViBoolean, "ViInt16": c.ViInt16,
           "ViUInt16": c.ViUInt16, "ViInt32": c.ViInt32, "ViUInt32": c.ViUInt32, "ViReal32": c.ViReal32,
           "ViReal64": c.ViReal64, "ViStatus": c.ViStatus, "ViEventFilter": c.ViUInt32,
           "ViAccessMode": c.ViUInt32}
TEXTS = {"ViConstRsrc", "ViConstString", "ViRsrc", "ViString", "ViChar[]", "ViPChar", "ViBuf", "ViConstBuf",
         "ViPBuf", "ViKeyId", "ViConstKeyId"}


def same_ctype(header_type: str, given: type) -> bool:
    if header_type in TEXTS:
        return given in (ctypes.c_char_p, _P(ctypes.c_char))
    if header_type.endswith("[]"):
        return given == _P(SCALARS[header_type[:-2]])
    if header_type in SCALARS:
        return given == SCALARS[header_type]
    if header_type.startswith("ViP") and ("Vi" + header_type[3:]) in SCALARS:
        return given == _P(SCALARS["Vi" + header_type[3:]])
    if header_type.startswith("ViP") and header_type[3:] in SCALARS:
        return given == _P(SCALARS[header_type[3:]])
    if header_type in ("void*", "void *", "ViAddr"):
        return given == ctypes.c_void_p
    raise AssertionError("no ctypes rule for %s" % header_type)


def test_every_driver_prototype_is_restated_in_order_with_its_names_and_types() -> None:
    declared = prototypes(KXCMP_H, r"KXCMP_API\s+ViStatus\s+(\w+)\s*\(([^;]*?)\)\s*;")
    assert len(declared) == 28
    assert [f for f, _ in declared] == list(PROTOTYPES)
    for function, arguments in declared:
        names, types = PROTOTYPES[function]
        assert names == tuple(n for _, n in arguments), function
        assert len(types) == len(arguments), function
        for (header_type, name), given in zip(arguments, types):
            assert same_ctype(header_type, given), "%s: %s is %s in the header, %r here" % (
                function, name, header_type, given)


def test_every_visa_operation_the_package_binds_matches_our_declarations() -> None:
    # The operations are X-macro rows: X(name, (parameters), ...).
    declared = dict(prototypes(VISA_OPERATIONS_H, r"X\((\w+),\s*\(([^()]*)\)"))
    bound = dict(_PROTOTYPES, **_OPTIONAL_PROTOTYPES)
    assert bound, "no VISA prototypes found in the package"
    for operation, types in bound.items():
        assert operation in declared, operation
        arguments = declared[operation]
        assert len(types) == len(arguments), operation
        for (header_type, name), given in zip(arguments, types):
            assert same_ctype(header_type, given), "%s: %s is %s in the header, %r here" % (
                operation, name, header_type, given)


def test_constants_match_the_headers() -> None:
    restated = {name: getattr(c, name) for name in dir(c) if re.fullmatch(r"(VI|kxcmp)_[A-Z0-9_]+", name)}
    assert restated
    both = dict(VISA, **HEADER)
    for name, value in restated.items():
        assert name in both, "%s is in neither header" % name
        assert value == int(both[name]) & 0xFFFFFFFF, name
    assert c.NUM_CHANNELS == HEADER["kxcmp_NUM_CHANNELS"]
    assert c.TEXT_SIZE == HEADER["kxcmp_TEXT_SIZE"]
    assert c.MESSAGE_SIZE == HEADER["kxcmp_MESSAGE_SIZE"]
    assert c.INTERRUPT_CODES == (HEADER["kxcmp_INPUT_INTERRUPT_CODE"], HEADER["kxcmp_REQUEST_TRUE_CODE"])
    # The ranges the package checks before it calls the driver.
    assert instrument._MIN_THRESHOLD == ctypes.c_float(HEADER["kxcmp_MIN_THRESHOLD"]).value
    assert instrument._MAX_THRESHOLD == ctypes.c_float(HEADER["kxcmp_MAX_THRESHOLD"]).value
    assert (instrument._MIN_DEBOUNCE, instrument._MAX_DEBOUNCE) == (HEADER["kxcmp_MIN_DEBOUNCE"],
                                                                     HEADER["kxcmp_MAX_DEBOUNCE"])
