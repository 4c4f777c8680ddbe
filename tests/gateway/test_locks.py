"""The gateway's locks and the locks of local programs on one served chassis:
a VXI-11 or HiSLIP lock is a VISA lock that a local kxcmp honours and that
names the gateway, a local program's lock holds back the gateway's clients
(VXI-11 with and without the wait-lock flag, the raw port), and a gateway
client that dies leaves the module free. Each test has its own `kxsim serve`
and gateway on loopback."""
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from gwtest import KXSIM_VISA, Gateway, end_process
from hislip_client import Session
from test_bad_input import xdr_string
from test_names import Client
from webtest import KXCMP, ServedChassis, wait_for

HOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "visa_holder.py")
KX720 = "VXI0::24::INSTR"  # inst0, hislip0 and the raw port's module on the default chassis
WAITLOCK = 1
END = 8
LOCKED = 11
# HiSLIP AsyncLockResponse controls.
LOCK_FAILURE, LOCK_SUCCESS = 0, 1


def pad(data):
    return data + b"\0" * (-len(data) % 4)


class Link:
    """One VXI-11 link on a connection of its own."""

    def __init__(self, port, device="inst0"):
        self.client = Client(port)
        error, self.lid = self.client.link(device)
        assert error == 0, error

    def write(self, text, flags=END, lock_timeout=0, io_timeout=2000):
        data = text.encode()
        reply = self.client.call(11, struct.pack(">iIIiI", self.lid, io_timeout, lock_timeout, flags, len(data))
                                 + pad(data))
        return struct.unpack(">i", reply[:4])[0]

    def read(self, flags=0, lock_timeout=0):
        reply = self.client.call(12, struct.pack(">iIIIii", self.lid, 1024, 2000, lock_timeout, flags, 0))
        error, _reason, length = struct.unpack(">iiI", reply[:12])
        return error, reply[12:12 + length].decode()

    def lock(self, flags=0, lock_timeout=0):
        return struct.unpack(">i", self.client.call(18, struct.pack(">iiI", self.lid, flags, lock_timeout))[:4])[0]

    def unlock(self):
        return struct.unpack(">i", self.client.call(19, struct.pack(">i", self.lid))[:4])[0]

    def close(self):
        self.client.close()


class LocalProgram:
    """visa_holder.py: a local program with a session on the module."""

    def __init__(self, chassis, resource=KX720):
        env = dict(chassis.env)
        if os.environ.get("KX_HOLDER_PRELOAD"):  # a sanitized library in a plain interpreter
            env["LD_PRELOAD"] = os.environ["KX_HOLDER_PRELOAD"]
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0:verify_asan_link_order=0"
        self.proc = subprocess.Popen([sys.executable, HOLDER, KXSIM_VISA, resource], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)
        assert self.proc.stdout.readline().strip() == "0x00000000"
        self.name = f"python3 (pid {self.proc.pid})"

    def do(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()


class Later(threading.Thread):
    """A call made on a thread of its own; its result and the moment it came."""

    def __init__(self, call):
        super().__init__(daemon=True)
        self.call, self.result, self.done_at = call, None, None
        self.start()

    def run(self):
        self.result = self.call()
        self.done_at = time.monotonic()

    def outcome(self, timeout=30):
        self.join(timeout)
        assert not self.is_alive(), "the call did not return"
        return self.result


class LocksTest(unittest.TestCase):
    def setUp(self):
        self.chassis = ServedChassis("default.chassis")
        self.gw = Gateway("--socket-port", "0", env={"KXSIM_SERVER": self.chassis.socket})
        self.gateway_name = f"kxgateway (pid {self.gw.proc.pid})"

    def tearDown(self):
        self.gw.check_stop()
        self.chassis.stop()

    def kxcmp(self, *args):
        env = dict(self.chassis.env)
        if os.environ.get("KXCMP_PRELOAD"):  # a sanitized kxcmp needs libtirpc from the start
            env["LD_PRELOAD"] = os.environ["KXCMP_PRELOAD"]
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        return subprocess.run([KXCMP, *args], env=env, capture_output=True, text=True, timeout=60)

    def assert_refused_by_gateway(self):
        r = self.kxcmp("--lock-timeout", "300", "read", KX720)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stderr.strip(), f"kxcmp: {KX720} is in use by {self.gateway_name}; no lock within 300 ms")

    def assert_free(self):
        r = self.kxcmp("--lock-timeout", "2000", "read", KX720)
        self.assertEqual(r.returncode, 0, r.stderr)

    def local(self):
        program = LocalProgram(self.chassis)
        self.addCleanup(program.close)
        return program

    def test_vxi11_lock_is_seen_by_a_local_program(self):
        link = Link(self.gw.core_port)
        try:
            self.assertEqual(link.lock(), 0)
            self.assert_refused_by_gateway()
            # The holder's own I/O goes on under its lock.
            self.assertEqual(link.write("*IDN?"), 0)
            self.assertIn("KX720", link.read()[1])
            self.assertEqual(link.unlock(), 0)
            self.assert_free()
            # A lock taken with the link is one too, and destroying the link ends it.
            other = Client(self.gw.core_port)
            reply = other.call(10, struct.pack(">iII", 1, 1, 1000) + xdr_string("inst0"))  # lockDevice
            error, lid = struct.unpack(">ii", reply[:8])
            self.assertEqual(error, 0)
            self.assert_refused_by_gateway()
            other.call(23, struct.pack(">i", lid))
            self.assert_free()
            other.close()
        finally:
            link.close()

    def test_a_killed_client_frees_the_module(self):
        holder = subprocess.Popen([sys.executable, __file__, "--hold", str(self.gw.core_port)], stdout=subprocess.PIPE,
                                  text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "holding")
            self.assert_refused_by_gateway()
            mark = len(self.gw.log())
            holder.kill()
            holder.wait()
            # kxcmp waits up to its lock timeout for the link's end.
            self.assert_free()
            self.gw.wait_log(r"device inst0, reason connection closed", 10, mark)
        finally:
            end_process(holder)
            holder.stdout.close()

    def test_a_local_lock_holds_back_vxi11_io(self):
        program = self.local()
        link = Link(self.gw.core_port)
        try:
            self.assertEqual(program.do("lock"), "0x00000000")
            # Without the wait-lock flag: refused at once, and the log names the holder.
            self.assertEqual(link.write("*IDN?"), LOCKED)
            self.assertEqual(link.read()[0], LOCKED)
            self.gw.wait_log(rf"link \d+: device_write refused: {KX720} is in use by {re.escape(program.name)}")
            # With it, but a lock timeout shorter than the program's hold.
            self.assertEqual(link.write("*IDN?", END | WAITLOCK, lock_timeout=200), LOCKED)
            # A device_lock waits for the program's lock as long as it is told.
            self.assertEqual(link.lock(WAITLOCK, 200), LOCKED)
            self.assertEqual(link.lock(), LOCKED)
            # The refused lock left nothing behind in the gateway: another
            # link meets the program's lock, not this link's.
            mark = len(self.gw.log())
            other = Link(self.gw.core_port)
            self.assertEqual(other.lock(WAITLOCK, 200), LOCKED)
            self.gw.wait_log(rf"link \d+: device_lock refused: {KX720} is in use by {re.escape(program.name)}",
                             start=mark)
            other.close()

            # With the flag and time enough: the write waits until the
            # program lets go, then goes through.
            write = Later(lambda: link.write("*IDN?", END | WAITLOCK, lock_timeout=20000))
            self.gw.wait_log(rf"link \d+: device_write waits up to 20000 ms: {KX720} is in use by "
                             + re.escape(program.name))
            unlocked_at = time.monotonic()
            self.assertEqual(program.do("unlock"), "0x00000000")
            self.assertEqual(write.outcome(), 0)
            self.assertGreaterEqual(write.done_at, unlocked_at)
            self.assertIn("KX720", link.read()[1])

            # A device_lock with the flag waits for the program's lock too.
            self.assertEqual(program.do("lock"), "0x00000000")
            lock = Later(lambda: link.lock(WAITLOCK, 20000))
            time.sleep(0.3)  # for the request to meet the lock; the order below holds however long it took
            unlocked_at = time.monotonic()
            self.assertEqual(program.do("unlock"), "0x00000000")
            self.assertEqual(lock.outcome(), 0)
            self.assertGreaterEqual(lock.done_at, unlocked_at)
            # Now the program waits for the link.
            self.assertEqual(program.do("lock 200"), "0xBFFF0015")  # VI_ERROR_TMO
            self.assertEqual(link.unlock(), 0)
            self.assertEqual(program.do("lock 2000"), "0x00000000")
            self.assertEqual(program.do("unlock"), "0x00000000")
        finally:
            link.close()

    def test_a_raw_line_waits_for_a_local_lock(self):
        program = self.local()
        raw = socket.create_connection(("127.0.0.1", self.gw.raw_port), timeout=15)
        try:
            self.assertEqual(program.do("lock"), "0x00000000")
            raw.sendall(b"*IDN?\n")
            reply = Later(lambda: raw.makefile("rb").readline())
            time.sleep(0.3)  # for the line to meet the lock; the order below holds however long it took
            unlocked_at = time.monotonic()
            self.assertEqual(program.do("unlock"), "0x00000000")
            self.assertIn(b"KX720", reply.outcome())
            self.assertGreaterEqual(reply.done_at, unlocked_at)
            # While a raw line has the module, a local program waits for it
            # (the line's exchange is short), and both get their replies.
            self.assertEqual(program.do("query *IDN?").split(" ", 1)[0], "0x00000000")
        finally:
            raw.close()

    def test_a_lock_without_waiting_is_not_refused_for_other_clients_transfers(self):
        stop = threading.Event()
        replies = []

        def raw_load():
            with socket.create_connection(("127.0.0.1", self.gw.raw_port), timeout=15) as raw:
                lines = raw.makefile("rb")
                while not stop.is_set():
                    raw.sendall(b"*IDN?\n")
                    replies.append(lines.readline())

        load = threading.Thread(target=raw_load, daemon=True)
        load.start()
        link = Link(self.gw.core_port)
        try:
            wait_for(lambda: len(replies) >= 5, 15, "raw replies")
            # Nobody holds a lock: every lock is granted at once, whatever
            # transfer the raw client has under way.
            for _ in range(30):
                self.assertEqual(link.lock(), 0)
                self.assertEqual(link.unlock(), 0)
        finally:
            stop.set()
            load.join(15)
            link.close()
        self.assertTrue(all(b"KX720" in r for r in replies), replies[-3:])

    def test_hislip_locks_are_seen_by_local_programs(self):
        program = self.local()
        with Session(self.gw.hislip_port, "hislip0") as session:
            self.assertEqual(session.lock(1000), LOCK_SUCCESS)
            self.assert_refused_by_gateway()
            self.assertIn("KX720", session.query("*IDN?"))
            self.assertEqual(session.unlock(), LOCK_SUCCESS)
            self.assert_free()

            # A shared lock: a local program that knows the key shares it,
            # one that asks for an exclusive lock waits.
            self.assertEqual(session.lock(1000, b"bench-7"), LOCK_SUCCESS)
            self.assertEqual(program.do("lock 200"), "0xBFFF0015")
            self.assertEqual(program.do("shared other-key 200"), "0xBFFF0015")
            self.assertEqual(program.do("shared bench-7 200"), "0x00000000")
            self.assertEqual(program.do("query *IDN?").split(" ", 1)[0], "0x00000000")
            self.assertIn("KX720", session.query("*IDN?"))
            self.assertEqual(program.do("unlock"), "0x00000000")
            self.assertEqual(session.unlock(), 2)  # the shared lock released
            self.assert_free()
            # A lock string of HiSLIP's longest, longer than a VISA access key.
            self.assertEqual(session.lock(1000, b"k" * 256), LOCK_SUCCESS)
            self.assert_refused_by_gateway()
            self.assertEqual(session.unlock(), 2)
            self.assert_free()

            # A local program's exclusive lock: the session's lock request
            # is refused after its timeout, and its messages wait for it.
            self.assertEqual(program.do("lock"), "0x00000000")
            self.assertEqual(session.lock(200), LOCK_FAILURE)
            self.assertEqual(session.lock_info(), (0, 0))  # nothing left in the gateway's table
            self.gw.wait_log(rf"HiSLIP session \d+: no lock on {KX720}: in use by {re.escape(program.name)}")
            reply = Later(lambda: session.query("*IDN?"))
            self.gw.wait_log(rf"HiSLIP session \d+ waits: {KX720} is in use by {re.escape(program.name)}")
            unlocked_at = time.monotonic()
            self.assertEqual(program.do("unlock"), "0x00000000")
            self.assertIn("KX720", reply.outcome())
            self.assertGreaterEqual(reply.done_at, unlocked_at)

            # The session's end frees the module.
            self.assertEqual(session.lock(1000), LOCK_SUCCESS)
            self.assert_refused_by_gateway()
        self.assert_free()


def hold(port):
    """A VXI-11 client that locks inst0 and waits (to be killed by the test)."""
    link = Link(port)
    assert link.lock() == 0
    print("holding", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    if sys.argv[1:2] == ["--hold"]:
        hold(int(sys.argv[2]))
    unittest.main(verbosity=2)
