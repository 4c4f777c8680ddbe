"""The simulated chassis driven by Debian's PyVISA, unmodified, as a user's
script drives it: python3 pyvisa_test.py /path/to/libkxsim_visa.so

Virtual time (switched on through the library's own control functions) keeps
timeouts instant and handler calls in a fixed order. Prints 'N passed,
N failed' and exits non-zero on any failure."""

import ctypes
import os
import sys
import time
import traceback

import pyvisa
from pyvisa import constants
from pyvisa.resources import MessageBasedResource

LIB = sys.argv[1]
KX720 = "VXI0::24::INSTR"
OTHER = "VXI0::32::INSTR"  # another maker's IEEE 488.2 instrument

sim = ctypes.CDLL(LIB)  # the same loaded library PyVISA uses
sim.kxsim_load_chassis.argtypes = [ctypes.c_char_p]
sim.kxsim_signal.argtypes = [ctypes.c_int16, ctypes.c_int16, ctypes.c_uint16, ctypes.c_double]
sim.kxsim_force_reply.argtypes = [ctypes.c_int16, ctypes.c_int16, ctypes.c_char_p, ctypes.c_char_p,
                                  ctypes.c_size_t, ctypes.c_uint]
sim.kxsim_trigger_count.restype = ctypes.c_long
sim.kxsim_trigger_count.argtypes = [ctypes.c_int16, ctypes.c_int16]
sim.kxsim_open_handles.argtypes = [ctypes.c_int]

results = []

# With KXSIM_SERVER the script runs as a client of a chassis server, which
# keeps real time: handlers then run a moment after their event.
SERVED = bool(os.environ.get("KXSIM_SERVER"))


def settled(condition):
    """In-process (virtual time) the condition holds at once; served, within 5 s."""
    deadline = time.monotonic() + (5.0 if SERVED else 0.0)
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


def case(function):
    """Runs one case on a fresh default chassis and its own resource manager."""
    assert sim.kxsim_load_chassis(None) == 0
    if not SERVED:
        sim.kxsim_use_virtual_time(1)
    rm = pyvisa.ResourceManager(LIB)
    try:
        function(rm)
        results.append((function.__name__, None))
    except Exception:  # noqa: BLE001 - every failure is reported, then counted
        results.append((function.__name__, traceback.format_exc()))
    finally:
        rm.close()
    return function


def message_based(rm, name=KX720):
    inst = rm.open_resource(name, resource_pyclass=MessageBasedResource)
    inst.read_termination = "\n"
    inst.write_termination = ""
    return inst


def expect_error(code, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except pyvisa.errors.VisaIOError as error:
        assert error.error_code == code, (error.error_code, code)
        return
    raise AssertionError("expected %r" % code)


@case
def resources_and_names(rm):
    assert rm.list_resources() == ("VXI0::0::INSTR", "VXI0::24::INSTR", "VXI0::32::INSTR", "VXI0::40::INSTR")
    info = rm.resource_info("vxi::24")
    assert info.interface_type == constants.InterfaceType.vxi and info.interface_board_number == 0
    assert info.resource_class == "INSTR" and info.resource_name == "VXI0::24::INSTR"
    expect_error(constants.StatusCode.error_invalid_resource_name, rm.resource_info, "VXI0::24::BOGUS")
    expect_error(constants.StatusCode.error_resource_not_found, rm.open_resource, "VXI0::99::INSTR")


@case
def default_class_registers(rm):
    inst = rm.open_resource(KX720)  # PyVISA's VXI INSTR class: register based
    assert type(inst).__name__ == "VXIInstrument"
    assert (inst.manufacturer_name, inst.model_name) == ("KX Instruments", "KX720")
    assert inst.manufacturer_id == 0xD61 and inst.model_code == 0x2D0 and inst.is_4882_compliant
    a16 = constants.AddressSpace.a16
    assert inst.read_memory(a16, 0x00, 16) == 0xBD61  # ID register
    assert inst.read_memory(a16, 0x00, 8) == 0xBD  # big-endian: the high byte first
    assert inst.read_memory(a16, 0x00, 32) == 0xBD6102D0  # ID and Device Type
    assert inst.read_memory(a16, 0x0A, 16) == 0x5B80  # Response: idle
    inst.write_memory(a16, 0x00, 0x1234, 16)  # read-only: ignored
    assert inst.read_memory(a16, 0x00, 16) == 0xBD61
    inst.write_memory(a16, 0x20, 0xCAFEF00D, 32)  # device-dependent registers hold what is written
    assert inst.read_memory(a16, 0x20, 16) == 0xCAFE and inst.read_memory(a16, 0x23, 8) == 0x0D
    inst.move_out(a16, 0x24, 3, [1, 2, 3], 16)
    assert list(inst.move_in(a16, 0x24, 3, 16)) == [1, 2, 3]
    inst.source_increment = 0  # the same register each time
    assert list(inst.move_in(a16, 0x24, 3, 16)) == [1, 1, 1]
    expect_error(constants.StatusCode.error_invalid_offset, inst.read_memory, a16, 0x40, 16)
    expect_error(constants.StatusCode.error_invalid_address_space, inst.read_memory, constants.AddressSpace.a24, 0, 16)
    expect_error(constants.StatusCode.error_nonsupported_width, inst.read_memory, a16, 0, 64)
    inst.close()


@case
def terminations_and_queries(rm):
    inst = message_based(rm)
    assert inst.query("*IDN?") == "KX Instruments,KX720,0720024,2.10"
    # Two lines in one reply: each read stops after its line feed.
    assert sim.kxsim_force_reply(0, 24, b"TWO?", b"first\nsecond\n", 13, 1) == 0
    inst.write("TWO?")
    assert inst.read() == "first"
    assert inst.read() == "second"
    inst.read_termination = None
    assert sim.kxsim_force_reply(0, 24, b"TWO?", b"first\nsecond\n", 13, 1) == 0
    assert inst.query("TWO?") == "first\nsecond\n"  # up to END
    inst.close()


@case
def binary_blocks(rm):
    inst = message_based(rm)
    block = b"#18" + bytes([1, 2, 3, 10, 250, 6, 7, 8]) + b"\n"
    assert sim.kxsim_force_reply(0, 24, b"DATA?", block, len(block), 1) == 0
    values = inst.query_binary_values("DATA?", datatype="B", container=list)
    assert values == [1, 2, 3, 10, 250, 6, 7, 8], values
    inst.close()


@case
def status_byte_and_trigger(rm):
    inst = message_based(rm)
    assert inst.read_stb() == 0
    inst.write("*IDN?")
    assert inst.read_stb() & 0x10  # MAV: a reply waits ...
    assert inst.read().startswith("KX Instruments")  # ... and reading the status byte left it there
    inst.assert_trigger()
    inst.assert_trigger()
    assert sim.kxsim_trigger_count(0, 24) == 2
    inst.close()


@case
def locks_between_sessions(rm):
    a, b = message_based(rm), message_based(rm)
    a.lock_excl()
    assert a.lock_state == constants.AccessModes.exclusive_lock
    expect_error(constants.StatusCode.error_resource_locked, b.write, "*CLS")
    expect_error(constants.StatusCode.error_timeout, b.lock_excl, timeout=100)
    assert a.query("*ESR?") in ("0", "128")  # the owner goes on
    a.unlock()
    b.write("*CLS")
    key = a.lock(requested_key="bench")  # PyVISA hands the key back as bytes
    assert key == b"bench" and b.lock(requested_key="bench") == b"bench"
    assert a.lock() == b"bench"  # nested, under the same key
    c = message_based(rm)
    expect_error(constants.StatusCode.error_resource_locked, c.read_stb)
    assert c.lock_state == constants.AccessModes.shared_lock
    a.unlock()
    a.unlock()
    b.unlock()
    assert c.read_stb() in (0, 0x20)
    for s in (a, b, c):
        s.close()
    locked = rm.open_resource(KX720, access_mode=constants.AccessModes.exclusive_lock)
    expect_error(constants.StatusCode.error_resource_locked, rm.open_resource, KX720,
                 access_mode=constants.AccessModes.exclusive_lock, open_timeout=0)
    locked.close()  # closing releases the lock
    rm.open_resource(KX720, access_mode=constants.AccessModes.exclusive_lock, open_timeout=0).close()


@case
def events_by_queue(rm):
    inst = message_based(rm)
    inst.enable_event(constants.EventType.vxi_signal_interrupt, constants.EventMechanism.queue)
    assert sim.kxsim_signal(0, 24, 0x7B18, 0.5) == 0
    response = inst.wait_on_event(constants.EventType.vxi_signal_interrupt, 2000)
    assert response.event.event_type == constants.EventType.vxi_signal_interrupt
    assert response.event.signal_register_status_id == 0x7B18
    response.event.close()
    timed_out = inst.wait_on_event(constants.EventType.vxi_signal_interrupt, 100, capture_timeout=True)
    assert timed_out.timed_out
    inst.disable_event(constants.EventType.vxi_signal_interrupt, constants.EventMechanism.queue)
    inst.close()


@case
def events_by_handler(rm):
    inst = message_based(rm)
    seen = []

    def on_signal(resource, event, user):
        # Handlers may call back into the library.
        seen.append((hex(event.signal_register_status_id), resource.read_stb(), user))

    handler = inst.wrap_handler(on_signal)
    user = inst.install_handler(constants.EventType.vxi_signal_interrupt, handler, 7)
    inst.enable_event(constants.EventType.vxi_signal_interrupt, constants.EventMechanism.handler)
    assert sim.kxsim_signal(0, 24, 0x7B18, 0) == 0
    assert sim.kxsim_signal(0, 24, 0x7B19, 0) == 0
    assert settled(lambda: len(seen) == 2), seen
    assert seen[0][0] == "0x7b18" and seen[1][0] == "0x7b19", seen
    inst.disable_event(constants.EventType.vxi_signal_interrupt, constants.EventMechanism.handler)
    inst.uninstall_handler(constants.EventType.vxi_signal_interrupt, handler, user)
    assert sim.kxsim_signal(0, 24, 0x7B1A, 0) == 0
    assert len(seen) == 2
    inst.close()


@case
def service_requests(rm):
    other = message_based(rm, OTHER)
    other.enable_event(constants.EventType.service_request, constants.EventMechanism.queue)
    other.write("*SRE 16")  # request service when a reply waits
    other.write("*IDN?")
    response = other.wait_on_event(constants.EventType.service_request, 1000)
    assert response.event.event_type == constants.EventType.service_request
    response.event.close()
    assert other.read_stb() & 0x50 == 0x50  # MAV and MSS
    assert other.read() == "Simulated Systems,Digital Multimeter,32,1.0"
    other.close()


@case
def timeouts(rm):
    inst = message_based(rm)
    inst.timeout = 250
    expect_error(constants.StatusCode.error_timeout, inst.read)
    inst.close()
    assert sim.kxsim_open_handles(0) == 1  # only the resource manager is left


failed = [(name, text) for name, text in results if text]
for name, text in failed:
    print("FAILED %s\n%s" % (name, text))
print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
sys.exit(1 if failed else 0)
