"""Bad input on the gateway's channels, on raw sockets: RPC errors where the
protocol has an answer, a dropped connection where it has none, and every
well-behaved client served throughout with memory bounded."""
import os
import random
import resource
import socket
import struct
import subprocess
import time
import unittest

from gwtest import KXGATEWAY, VXI11_PROBE, Gateway

CORE, ABORT, CORE_VERS = 0x0607AF, 0x0607B0, 1
with open(KXGATEWAY, "rb") as program:
    SANITIZED = b"__asan_init" in program.read()
MAX_MESSAGE = 4096


def call(xid, prog, vers, proc, args=b"", rpcvers=2):
    return struct.pack(">IIIIIIIIII", xid, 0, rpcvers, prog, vers, proc, 0, 0, 0, 0) + args


def record(body, last=True):
    return struct.pack(">I", (0x80000000 if last else 0) | len(body)) + body


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def recv_record(sock):
    body = b""
    while True:
        header = recv_exact(sock, 4)
        if header is None:
            return None
        (word,) = struct.unpack(">I", header)
        body += recv_exact(sock, word & 0x7FFFFFFF) or b""
        if word & 0x80000000:
            return body


def xdr_string(s):
    b = s.encode()
    return struct.pack(">I", len(b)) + b + b"\0" * (-len(b) % 4)


class BadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway("--max-message", str(MAX_MESSAGE), "--max-connections", "64")

    @classmethod
    def tearDownClass(cls):
        cls.gw.check_stop()

    def connect(self, port=None):
        s = socket.create_connection(("127.0.0.1", port or self.gw.core_port), timeout=10)
        self.addCleanup(s.close)
        return s

    def served(self):
        """A well-behaved client still gets its answers."""
        r = subprocess.run([VXI11_PROBE, str(self.gw.core_port), "bench", "5", "inst0"], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.gw.alive())

    def test_rpc_errors(self):
        # (what, port, message, reply status, accept or reject status)
        create_link_args = struct.pack(">iII", 1, 0, 0) + xdr_string("inst0")
        cases = [
            ("null procedure", None, call(1, CORE, 1, 0), 0, 0),
            ("wrong program", None, call(2, 0x100003, 1, 0), 0, 1),
            ("abort program on the core channel", None, call(3, ABORT, 1, 1, struct.pack(">i", 1)), 0, 1),
            ("core program on the abort channel", "abort", call(4, CORE, 1, 10, create_link_args), 0, 1),
            ("wrong version", None, call(5, CORE, 7, 10, create_link_args), 0, 2),
            ("wrong procedure", None, call(6, CORE, 1, 99), 0, 3),
            ("procedure 21 (not in the protocol)", None, call(7, CORE, 1, 21), 0, 3),
            ("truncated arguments", None, call(8, CORE, 1, 10, create_link_args[:10]), 0, 4),
            ("no arguments", None, call(9, CORE, 1, 11), 0, 4),
            ("opaque longer than the record", None,
             call(10, CORE, 1, 11, struct.pack(">iIIiI", 1, 0, 0, 8, 0x7FFFFFF0) + b"abcd"), 0, 4),
            ("string longer than the record", None,
             call(11, CORE, 1, 10, struct.pack(">iIII", 1, 0, 0, 0xFFFFFFFF)), 0, 4),
            ("handle over 40 bytes", None,
             call(12, CORE, 1, 20, struct.pack(">iiI", 1, 1, 41) + b"x" * 44), 0, 4),
            ("RPC version 3", None, call(13, CORE, 1, 0, rpcvers=3), 1, 0),
        ]
        for what, port, message, reply_stat, status in cases:
            with self.subTest(what):
                s = self.connect(self.gw.abort_port if port == "abort" else None)
                s.sendall(record(message))
                reply = recv_record(s)
                self.assertIsNotNone(reply, "no reply")
                xid, mtype, rstat = struct.unpack(">III", reply[:12])
                self.assertEqual((xid, mtype, rstat), (struct.unpack(">I", message[:4])[0], 1, reply_stat))
                if reply_stat == 0:
                    (accept,) = struct.unpack(">I", reply[20:24])
                    self.assertEqual(accept, status)
                    if accept == 2:  # the versions offered
                        self.assertEqual(struct.unpack(">II", reply[24:32]), (1, 1))
                else:
                    self.assertEqual(struct.unpack(">III", reply[12:24]), (0, 2, 2))
                # The connection stays usable after an RPC error.
                s.sendall(record(call(100, CORE if port != "abort" else ABORT, 1, 0)))
                self.assertIsNotNone(recv_record(s))
        self.served()

    def test_vxi11_errors_on_raw_calls(self):
        s = self.connect()
        # A write longer than the advertised maximum: parameter error.
        data = b"*IDN?" + b" " * MAX_MESSAGE
        args = struct.pack(">iIIiI", 1, 0, 0, 8, len(data)) + data + b"\0" * (-len(data) % 4)
        s.sendall(record(call(1, CORE, 1, 11, args)))
        reply = recv_record(s)
        self.assertEqual(struct.unpack(">iI", reply[24:32]), (4, 0))  # no such link yet: invalid link
        link = call(2, CORE, 1, 10, struct.pack(">iII", 1, 0, 0) + xdr_string("inst0"))
        s.sendall(record(link))
        reply = recv_record(s)
        error, lid, _abort_port, max_recv = struct.unpack(">iiII", reply[24:40])
        self.assertEqual((error, max_recv), (0, MAX_MESSAGE))
        args = struct.pack(">iIIiI", lid, 0, 0, 8, len(data)) + data + b"\0" * (-len(data) % 4)
        s.sendall(record(call(3, CORE, 1, 11, args)))
        self.assertEqual(struct.unpack(">i", recv_record(s)[24:28])[0], 5)
        s.sendall(record(call(4, CORE, 1, 23, struct.pack(">i", lid))))
        self.assertEqual(struct.unpack(">i", recv_record(s)[24:28])[0], 0)

    def test_calls_back_to_back_and_in_fragments(self):
        """Framing a client may choose: calls sent back to back without
        waiting, a call cut into many fragments, one sent a byte at a time.
        Every call is answered, in order."""
        s = self.connect()
        s.sendall(record(call(1, CORE, 1, 10, struct.pack(">iII", 1, 0, 0) + xdr_string("inst0"))))
        error, lid = struct.unpack(">ii", recv_record(s)[24:32])
        self.assertEqual(error, 0)

        def write(xid, data):
            return call(xid, CORE, 1, 11, struct.pack(">iIIiI", lid, 5000, 0, 8, len(data)) + data
                        + b"\0" * (-len(data) % 4))

        def read(xid):
            return call(xid, CORE, 1, 12, struct.pack(">iIIIii", lid, 100, 5000, 0, 0, 0))

        def fragments(body, size):
            pieces = [body[i:i + size] for i in range(0, len(body), size)] or [b""]
            return b"".join(record(p, last=(i == len(pieces) - 1)) for i, p in enumerate(pieces))

        # The longest write there is, in fragments of 7 bytes (4 + 7 bytes a
        # fragment), and small calls before and after it, all in one send.
        long_data = b"*CLS;" + b" " * (MAX_MESSAGE - 6) + b"\n"
        stream = b"".join(record(call(10 + i, CORE, 1, 0)) for i in range(40))
        stream += fragments(write(50, long_data), 7)
        stream += record(write(51, b"*IDN?\n")) + record(read(52))
        s.sendall(stream)
        for xid in [*range(10, 50), 50, 51, 52]:
            reply = recv_record(s)
            self.assertIsNotNone(reply, xid)
            self.assertEqual(struct.unpack(">II", reply[:4] + reply[20:24]), (xid, 0))  # xid, SUCCESS
            if xid == 50:
                self.assertEqual(struct.unpack(">iI", reply[24:32]), (0, len(long_data)))
            if xid == 52:
                error, _reason, length = struct.unpack(">iiI", reply[24:36])
                self.assertEqual(error, 0)
                self.assertRegex(reply[36:36 + length], rb"^[^,]+,[^,]+,")
        # A query a byte at a time.
        for byte in record(write(60, b"*IDN?\n")) + record(read(61)):
            s.sendall(bytes([byte]))
        self.assertEqual(struct.unpack(">I", recv_record(s)[:4])[0], 60)
        reply = recv_record(s)
        self.assertEqual(struct.unpack(">Ii", reply[:4] + reply[24:28]), (61, 0))
        self.served()

    def test_streams_that_are_dropped(self):
        cases = [
            ("a reply instead of a call", record(struct.pack(">IIII", 1, 1, 0, 0))),
            ("a record longer than any message", struct.pack(">I", 0x80000000 | (MAX_MESSAGE + 2048))),
            ("a fragment that never ends", struct.pack(">I", 0x7FFFFFFF)),
            ("empty fragments without end", struct.pack(">I", 0) * 5000),
            ("an unparsable header", record(b"\xff" * 3)),
        ]
        for what, data in cases:
            with self.subTest(what):
                s = self.connect()
                try:
                    s.sendall(data)
                    self.assertIn(s.recv(100), (b"",))
                except ConnectionResetError:
                    pass
        self.served()

    def test_random_bytes(self):
        rng = random.Random(19)
        for i in range(200):
            s = socket.create_connection(("127.0.0.1", self.gw.core_port), timeout=10)
            blob = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
            if i % 2:
                blob = record(blob)  # well framed, random inside
            try:
                s.sendall(blob)
            except OSError:
                pass
            s.close()
        self.served()

    def test_half_a_record_then_silence(self):
        s = self.connect()
        s.sendall(struct.pack(">I", 0x80000000 | 100) + b"x" * 10)
        start = time.monotonic()
        s.settimeout(30)
        self.assertEqual(s.recv(10), b"")
        self.assertLess(time.monotonic() - start, 25)
        self.gw.wait_log(r"incomplete record")

    def test_many_connections_at_once(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 1200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        idle = []

        def open_idle(count):
            for _ in range(count):
                s = socket.socket()
                s.settimeout(5)
                try:
                    s.connect(("127.0.0.1", self.gw.core_port))
                except OSError:
                    s.close()
                    continue
                idle.append(s)

        try:
            # As many silent connections as --max-connections allows...
            open_idle(64)
            self.served()
            rss_full = self.gw.rss_kib()
            # ...and then 1000 at once. Connected and never sending: the
            # gateway drops the oldest silent ones to stay within the limit,
            # so its memory stays where it was, and it serves newcomers.
            open_idle(1000)
            self.served()
            if not SANITIZED:  # AddressSanitizer's quarantine holds on to freed blocks
                self.assertLess(self.gw.rss_kib() - rss_full, 32 * 1024)
            self.gw.wait_log(r"refused connection|dropped", 5)
        finally:
            for s in idle:
                s.close()
        self.served()

    def test_refused_outside_allow_and_loopback_only(self):
        # Allowed is another loopback address only, so the test's own 127.0.0.1 is outside.
        with Gateway("--allow", "127.0.0.2/32") as other:
            s = self.connect(other.core_port)
            s.settimeout(10)
            try:
                self.assertEqual(s.recv(10), b"")
            except ConnectionResetError:
                pass
            other.wait_log(r"refused connection from 127\.0\.0\.1:\d+ \(not in --allow\)")
            # Every socket it listens on is bound to 127.0.0.1.
            inodes = set()
            for fd in os.listdir(f"/proc/{other.proc.pid}/fd"):
                target = os.readlink(f"/proc/{other.proc.pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
            listening = []
            for table in ("tcp", "tcp6"):
                with open(f"/proc/{other.proc.pid}/net/{table}") as f:
                    for line in f.readlines()[1:]:
                        fields = line.split()
                        if fields[3] == "0A" and fields[9] in inodes:
                            listening.append((table, fields[1]))
            self.assertEqual(len(listening), 3, listening)  # core, abort, HiSLIP
            for table, local in listening:
                self.assertEqual((table, local.split(":")[0]), ("tcp", "0100007F"))


class OptionsTest(unittest.TestCase):
    def test_bad_options_are_refused(self):
        for args in (["--listen", "127.0.0"], ["--listen", "::1"], ["--allow", "127.0.0.0/33"], ["--allow", "lab"],
                     ["--max-links", "0"], ["--max-links", "16x"], ["--max-message", "10"], ["--port", "65536"],
                     ["--port"], ["--bogus", "1"]):
            with self.subTest(args=args):
                r = subprocess.run([KXGATEWAY, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("kxgateway:", r.stderr)


    def test_version(self):
        r = subprocess.run([KXGATEWAY, "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^kxgateway \d+\.\d+\.\d+\n$")


class IdleLinkTest(unittest.TestCase):
    def test_idle_link_is_destroyed(self):
        with Gateway("--idle-timeout", "1") as gw:
            s = socket.create_connection(("127.0.0.1", gw.core_port), timeout=10)
            s.sendall(record(call(1, CORE, 1, 10, struct.pack(">iII", 1, 0, 0) + xdr_string("inst0"))))
            error, lid = struct.unpack(">ii", recv_record(s)[24:32])
            self.assertEqual(error, 0)
            gw.wait_log(rf"link {lid} destroyed: .*reason idle", 10)
            # The link is gone: invalid link identifier.
            s.sendall(record(call(2, CORE, 1, 23, struct.pack(">i", lid))))
            self.assertEqual(struct.unpack(">i", recv_record(s)[24:28])[0], 4)
            s.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
