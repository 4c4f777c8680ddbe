"""HiSLIP through kxgateway, with the tests' own client written from IVI-6.1
(hislip_client.py): names, both modes, locks across clients and protocols,
device clear during a pending read, service requests, every error path, bad
input, many connections, and a load of HiSLIP and VXI-11 clients at once."""
import random
import re
import select
import socket
import struct
import subprocess
import threading
import time
import unittest

from gwtest import VXI11_PROBE, Gateway
from hislip_client import (ASYNC_INITIALIZE, ASYNC_LOCK, ASYNC_MAXIMUM_MESSAGE_SIZE, ASYNC_REMOTE_LOCAL_CONTROL,
                           ASYNC_REMOTE_LOCAL_RESPONSE, ASYNC_SERVICE_REQUEST, ASYNC_START_TLS, DATA, DATA_END, ERROR,
                           FATAL_ERROR, INITIALIZE, HEADER, Interrupted, ProtocolError, ServerError, Session,
                           message, recv_message, wait_for)
from test_names import Client as Vxi11Client

IDN = {"hislip0": "KX720,0720024", "hislip1": "KX720,0720040", "hislip_vxi0_24": "KX720,0720024",
       "HISLIP_VXI0_40": "KX720,0720040", "hislip_vxi0_32": "Digital Multimeter", "": "KX720,0720024"}
# A query the simulated module has no reply for: its read waits.
SILENT_QUERY = "NO:SUCH:QUERY?"


def fatal_of(port, *messages):
    """Sends messages on a fresh connection; the (code, text) of the
    FatalError that comes back, the connection closed after it."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        for m in messages:
            s.sendall(m)
        while True:
            kind, control, _, payload = recv_message(s)
            if kind == FATAL_ERROR:
                assert s.recv(1) == b""  # closed after it
                return control, payload.decode()


def visa_sessions(gw):
    """The VISA sessions open as the gateway's last log line on them says."""
    counts = [int(m.group(1)) for line in gw.log() for m in [re.search(r"(\d+) VISA sessions", line)] if m]
    return counts[-1] if counts else None


def exercise(port, vxi11_port=None):
    """The main paths once, for the wire-format check: both modes, chunked
    messages and replies, locks, status, clear, trigger, remote/local."""
    with Session(port, "hislip0") as a, Session(port, "hislip1") as b:
        assert "KX720" in a.query("*IDN?")
        a.write("*CLS;", end=False)
        assert a.query("*ESR?").strip().isdigit()
        a.set_max_message(8)
        assert "KX720,0720024" in a.query("*IDN?")
        assert a.lock(1000) == 1 and a.lock_info() == (1, 1) and a.unlock() == 1
        assert a.lock(1000, b"key") == 1 and a.unlock() == 2
        a.status()
        a.trigger()
        a.async_call(ASYNC_REMOTE_LOCAL_CONTROL, 1, a.message_id, expect=ASYNC_REMOTE_LOCAL_RESPONSE)
        a.write(SILENT_QUERY + "\n")
        time.sleep(0.05)
        a.device_clear(overlapped=True)
        ids = [a.write("*IDN?\n") for _ in range(3)]
        assert [a.read()[1] for _ in range(3)] == ids
        a.device_clear(overlapped=False)
        a.write(SILENT_QUERY + "\n")
        b.query("*IDN?")
        second = a.write("*IDN?\n")
        try:
            a.read()
        except Interrupted:
            pass
        assert a.read()[1] == second


class HislipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway("--max-message", "4096")
        cls.port = cls.gw.hislip_port

    @classmethod
    def tearDownClass(cls):
        cls.gw.check_stop()

    def session(self, sub="hislip0", **kw):
        s = Session(self.port, sub, **kw)
        self.addCleanup(s.close)
        return s

    def test_names_versions_and_session_ids(self):
        ids = set()
        for sub, idn in IDN.items():
            with self.subTest(sub=sub):
                s = self.session(sub)
                self.assertIn(idn, s.query("*IDN?"))
                self.assertEqual(s.server_vendor, struct.unpack(">H", b"KX")[0])
                ids.add(s.session_id)
        self.assertEqual(len(ids), len(IDN))
        for version, agreed in ((0x0200, 0x0101), (0x0101, 0x0101), (0x0100, 0x0100)):
            with self.subTest(version=hex(version)):
                self.assertEqual(self.session(version=version).version, agreed)
        for sub in ("hislip2", "hislip_vxi0_99", "inst0", "hislip_vxi0,24", "hislip0x", "hislip_gpib-vxi0_24"):
            with self.subTest(sub=sub):
                with self.assertRaisesRegex(ProtocolError, "FatalError 0: no device"):
                    Session(self.port, sub)

    def test_synchronized_mode(self):
        s = self.session()
        self.assertFalse(s.overlapped)  # the server's preference
        # A device message in several Data messages, MessageIDs counted by 2.
        first = s.write("*IDN", end=False)
        last = s.write("?\n")
        self.assertEqual(last, (first + 2) & 0xFFFFFFFF)
        data, reply_id = s.read()
        self.assertIn("KX720", data.decode())
        self.assertEqual(reply_id, last)
        # A query that has no reply yet is interrupted by the next message:
        # Interrupted on the sync channel and AsyncInterrupted on the async.
        stuck = s.write(SILENT_QUERY + "\n")
        second = s.write("*IDN?\n")
        with self.assertRaises(Interrupted) as caught:
            s.read()
        self.assertEqual(caught.exception.args[0], stuck)
        data, reply_id = s.read()
        self.assertEqual(reply_id, second)
        self.assertIn("KX720", data.decode())
        # AsyncInterrupted came before the answer to this request.
        s.async_call(ASYNC_REMOTE_LOCAL_CONTROL, 0, 0, expect=ASYNC_REMOTE_LOCAL_RESPONSE)
        self.assertEqual(s.async_interrupted, [stuck])

    def test_overlapped_mode_keeps_replies_in_order(self):
        s = self.session()
        self.assertTrue(s.device_clear(overlapped=True))
        queries = ["*IDN?", "*ESR?", "*IDN?", "*OPC?"] * 5
        ids = [s.write(q + "\n") for q in queries]
        for q, message_id in zip(queries, ids):
            data, reply_id = s.read()
            self.assertEqual(reply_id, message_id)
            if q == "*IDN?":
                self.assertIn("KX720", data.decode())
            else:
                self.assertTrue(data.decode().strip().isdigit(), data)
        # And back.
        self.assertFalse(s.device_clear(overlapped=False))
        self.assertIn("KX720", s.query("*IDN?"))

    def test_maximum_message_size(self):
        s = self.session()
        self.assertEqual(s.set_max_message(5), 4096)  # the gateway's --max-message
        message_id = s.write("*IDN?\n")
        sizes, data = [], b""
        while True:
            kind, _, parameter, payload = recv_message(s.sync)
            self.assertIn(kind, (DATA, DATA_END))
            self.assertEqual(parameter, message_id)
            sizes.append(len(payload))
            data += payload
            if kind == DATA_END:
                break
        self.assertTrue(all(n <= 5 for n in sizes), sizes)
        self.assertGreater(len(sizes), 3)
        self.assertIn(b"KX720,0720024", data)
        # Larger than the server's maximum: Error 4, the session goes on.
        s.sync.sendall(message(DATA_END, 0, s.message_id, b"*CLS;" * 1000))
        with self.assertRaises(ServerError) as caught:
            s.read()
        self.assertEqual((caught.exception.kind, caught.exception.code), (ERROR, 4))
        s.set_max_message(1 << 20)
        self.assertIn("KX720", s.query("*IDN?"))
        with self.assertRaises(ProtocolError):  # not 8 bytes: Error
            s.async_call(ASYNC_MAXIMUM_MESSAGE_SIZE, 0, 0, b"odd", expect=ASYNC_REMOTE_LOCAL_RESPONSE)

    def test_device_clear_ends_a_pending_read(self):
        s = self.session()
        s.write(SILENT_QUERY + "\n")
        s.write("*ESE 255\n")  # sync mode: this interrupts it; the clear follows
        self.assertFalse(s.device_clear())
        self.assertIn("KX720", s.query("*IDN?"))
        o = self.session()
        o.device_clear(overlapped=True)
        o.write(SILENT_QUERY + "\n")
        o.write("*IDN?\n")  # waits behind the silent one (overlapped): the clear drops it
        o.device_clear(overlapped=True)
        asked = o.write("*IDN?\n")
        data, reply_id = o.read()
        self.assertEqual(reply_id, asked)
        self.assertIn("KX720", data.decode())

    def test_locks_across_clients(self):
        a, b, c = self.session(), self.session(), self.session("hislip_vxi0_24")
        self.assertEqual(a.lock(0), 1)
        self.assertEqual(a.lock(0), 3)  # already held
        self.assertEqual(b.lock_info(), (1, 1))
        self.assertEqual(b.lock(100), 0)  # not granted in time
        self.assertEqual(c.lock(100, b"shared"), 0)
        # b's query waits for the lock, then is answered.
        b_id = b.write("*IDN?\n")
        self.assertIn("KX720", a.query("*IDN?"))
        self.assertEqual(select.select([b.sync], [], [], 0.3)[0], [])  # still waiting
        self.assertEqual(a.unlock(), 1)
        data, reply_id = b.read()
        self.assertEqual(reply_id, b_id)
        self.assertEqual(a.unlock(), 3)  # nothing to release
        # Shared: the same key shares, another key and exclusive wait.
        self.assertEqual(a.lock(0, b"bench"), 1)
        self.assertEqual(c.lock(0, b"bench"), 1)
        self.assertEqual(b.lock_info(), (0, 2))
        self.assertEqual(b.lock(50, b"other"), 0)
        self.assertEqual(b.lock(50), 0)
        self.assertIn("KX720", c.query("*IDN?"))
        self.assertEqual(a.unlock(), 2)
        self.assertEqual(c.lock(0), 1)  # alone in the shared lock: exclusive too
        self.assertEqual(c.lock_info(), (1, 1))
        self.assertEqual(c.unlock(), 1)
        self.assertEqual(c.unlock(), 2)
        self.assertEqual(c.lock_info(), (0, 0))

    def test_locks_granted_in_request_order(self):
        holder, first, second = self.session(), self.session(), self.session()
        self.assertEqual(holder.lock(0), 1)
        order = []

        def wait_lock(s, name):
            self.assertEqual(s.lock(10000), 1)
            order.append(name)
            s.unlock()

        t1 = threading.Thread(target=wait_lock, args=(first, "first"))
        t1.start()
        self.gw.wait_log(rf"HiSLIP session {first.session_id} waits up to 10000 ms for the lock")
        t2 = threading.Thread(target=wait_lock, args=(second, "second"))
        t2.start()
        self.gw.wait_log(rf"HiSLIP session {second.session_id} waits up to 10000 ms for the lock")
        holder.unlock()
        t1.join(15)
        t2.join(15)
        self.assertEqual(order, ["first", "second"])

    def test_locks_shared_with_vxi11_links(self):
        v = Vxi11Client(self.gw.core_port)
        self.addCleanup(v.close)
        error, lid = v.link("inst0")
        self.assertEqual(error, 0)
        self.assertEqual(struct.unpack(">i", v.call(18, struct.pack(">iiI", lid, 0, 0))[:4])[0], 0)  # device_lock
        h = self.session()
        self.assertEqual(h.lock_info(), (1, 1))
        self.assertEqual(h.lock(100), 0)
        self.assertEqual(struct.unpack(">i", v.call(19, struct.pack(">i", lid))[:4])[0], 0)  # device_unlock
        self.assertEqual(h.lock(100, b"k"), 1)
        # VXI-11 waits out a HiSLIP shared lock: error 11, device locked.
        self.assertEqual(struct.unpack(">i", v.call(18, struct.pack(">iiI", lid, 1, 100))[:4])[0], 11)
        self.assertEqual(h.unlock(), 2)
        self.assertIn("KX720", v.idn(lid))

    def test_service_request(self):
        s = self.session("hislip_vxi0_32")  # the multimeter requests service on an error with *SRE 32
        s.write("*CLS;*ESE 32;*SRE 32\n")
        s.write("NO:SUCH:COMMAND\n")
        _, stb, _, _ = s.async_expect(ASYNC_SERVICE_REQUEST, 10)
        self.assertTrue(stb & 0x40, hex(stb))
        self.assertTrue(s.status() & 0x40)

    def test_message_available_until_the_reply_is_taken(self):
        # The gateway reads a reply off the module at once, so the module's
        # own MAV is clear by the time a client asks; the status byte's MAV
        # says the session has a reply the client has not yet said it took
        # (RMT-delivered), in both modes.
        mav = 0x10
        for overlapped in (False, True):
            with self.subTest(overlapped=overlapped):
                s = self.session()
                s.device_clear(overlapped=overlapped)
                self.assertEqual(s.query("*CLS;*OPC?").strip(), "1")
                self.assertTrue(s.status(rmt_delivered=True) & mav == 0)
                s.write(SILENT_QUERY + "\n")  # no reply: nothing available
                self.assertFalse(s.status() & mav)
                s.device_clear(overlapped=overlapped)
                # Polled for before the read, as a client waiting for MAV does.
                s.write("*IDN?\n")
                wait_for(lambda: s.status() & mav, 10, "MAV with a reply on its way")
                self.assertIn("KX720", s.read()[0].decode())
                self.assertTrue(s.status() & mav, "read, but not yet said taken")
                self.assertFalse(s.status(rmt_delivered=True) & mav)
                # Said on the next message.
                s.query("*IDN?")
                self.assertTrue(s.status() & mav)
                s.write("*CLS\n", rmt_delivered=True)
                wait_for(lambda: not s.status() & mav, 10, "MAV cleared by RMT-delivered on a message")
                # A device clear drops the reply.
                s.write("*IDN?\n")
                wait_for(lambda: s.status() & mav, 10, "MAV with a reply on its way")
                s.device_clear(overlapped=overlapped)
                self.assertFalse(s.status() & mav)
        # Synchronized: the next message ends the exchange before it, the
        # reply taken or given up by the client.
        s = self.session()
        s.query("*IDN?")
        self.assertTrue(s.status() & mav)
        s.write("*CLS\n")
        wait_for(lambda: not s.status() & mav, 10, "MAV cleared by the next message")

    def test_errors_that_keep_the_session(self):
        s = self.session()
        for m, code in ((message(99), 1), (message(200, 0, 0, b"vendor"), 3), (message(ASYNC_LOCK, 1, 0), 1)):
            with self.subTest(type=m[2]):
                s.sync.sendall(m)
                with self.assertRaises(ServerError) as caught:
                    s.read()
                self.assertEqual((caught.exception.kind, caught.exception.code), (ERROR, code))
        for m, code in ((message(ASYNC_START_TLS, 1, 0, b"\0\0\0\0"), 1), (message(DATA, 0, 0), 1),
                        (message(ASYNC_REMOTE_LOCAL_CONTROL, 9, 0), 2), (message(ASYNC_LOCK, 5, 0), 2)):
            with self.subTest(type=m[2]):
                s.async_.sendall(m)
                kind, control, _, _ = s.async_expect(None)
                self.assertEqual((kind, control), (ERROR, code))
        self.assertIn("KX720", s.query("*IDN?"))

    def test_fatal_errors(self):
        port = self.port
        init = message(INITIALIZE, 0, 0x01010000, b"hislip0")
        cases = [
            ("bad prologue", [b"XS" + bytes(14)], 1),
            ("first message not an initialization", [message(DATA_END, 0, 0, b"*IDN?\n")], 3),
            ("async channel for no session", [message(ASYNC_INITIALIZE, 0, 0xFFFF)], 3),
            ("data before the async channel", [init, message(DATA_END, 0, 0, b"*IDN?\n")], 2),
            ("initialization payload too long", [message(INITIALIZE, 0, 0x01010000, b"x" * 1000)], 1),
        ]
        for name, messages, code in cases:
            with self.subTest(name):
                self.assertEqual(fatal_of(port, *messages)[0], code)
        s = self.session()
        s.async_.sendall(message(ASYNC_LOCK, 1, 0, b"k" * 1000))  # a lock key longer than any
        self.assertEqual(s.async_expect(None)[:2], (FATAL_ERROR, 1))
        wait_for(lambda: s.sync.recv(1) == b"", 10, "the sync channel closed with its partner")

    def test_a_sync_channel_that_never_pairs(self):
        code, text = fatal_of(self.port, message(INITIALIZE, 0, 0x01010000, b"hislip0"))
        self.assertEqual(code, 2)
        self.gw.wait_log(r"synchronous channel closed: no asynchronous channel")

    def test_async_channel_only_from_the_sessions_host(self):
        s = self.session()
        other = socket.create_connection(("127.0.0.1", self.port), timeout=10, source_address=("127.0.0.2", 0))
        other.sendall(message(ASYNC_INITIALIZE, 0, s.session_id))
        self.assertEqual(recv_message(other)[:2], (FATAL_ERROR, 3))
        other.close()

    def test_lying_length_and_random_bytes(self):
        # A header that promises more than ever comes: closed after the
        # message time limit, the gateway serving others meanwhile.
        s = self.session()
        s.sync.sendall(HEADER.pack(b"HS", DATA_END, 0, s.message_id, 1000) + b"*IDN?")
        self.assertIn("KX720", self.session().query("*IDN?"))
        s.sync.settimeout(30)
        self.assertEqual(s.sync.recv(1), b"")
        rng = random.Random(32)
        for i in range(50):
            junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
            if i % 3 == 0:
                junk = b"HS" + junk  # past the prologue
            with socket.create_connection(("127.0.0.1", self.port), timeout=15) as c:
                c.sendall(junk)
                c.shutdown(socket.SHUT_WR)
                while c.recv(4096):
                    pass
        self.assertTrue(self.gw.alive())
        self.assertIn("KX720", self.session().query("*IDN?"))

    def test_thousand_connections(self):
        done = []

        def connect_many(n):
            for _ in range(n):
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as c:
                    c.sendall(message(INITIALIZE, 0, 0x01010000, b"hislip1"))
                    kind = recv_message(c)[0]
                    done.append(kind)

        threads = [threading.Thread(target=connect_many, args=(100,)) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(len(done), 1000)
        self.assertTrue(set(done) <= {1, FATAL_ERROR}, set(done))
        self.assertIn("KX720,0720040", self.session("hislip1").query("*IDN?"))

    def test_trigger_and_remote_local(self):
        s = self.session()
        s.trigger()
        for request in range(7):
            s.async_call(ASYNC_REMOTE_LOCAL_CONTROL, request, s.message_id, expect=ASYNC_REMOTE_LOCAL_RESPONSE)
        self.assertIn("KX720", s.query("*IDN?"))


class LimitsTest(unittest.TestCase):
    def test_sessions_limited_and_nothing_left_behind(self):
        with Gateway("--max-links", "2") as gw:
            a, b = Session(gw.hislip_port), Session(gw.hislip_port, "hislip1")
            with self.assertRaisesRegex(ProtocolError, "FatalError 4"):
                Session(gw.hislip_port)
            a.close()
            gw.wait_log(r"HiSLIP session \d+ closed: .* 1 sessions open, 1 VISA sessions")
            c = Session(gw.hislip_port)
            self.assertIn("KX720", c.query("*IDN?"))
            b.close()
            c.close()
            gw.wait_log(r"HiSLIP session \d+ closed: .* 0 sessions open, 0 VISA sessions")

    def test_idle_session_is_closed(self):
        with Gateway("--idle-timeout", "1") as gw:
            s = Session(gw.hislip_port)
            self.assertIn("KX720", s.query("*IDN?"))
            gw.wait_log(rf"HiSLIP session {s.session_id}: synchronous channel closed: idle", 15)
            gw.wait_log(rf"HiSLIP session {s.session_id} closed: .* 0 sessions open, 0 VISA sessions")
            s.sync.settimeout(10)
            self.assertEqual(s.sync.recv(1), b"")
            s.close()

    def test_load_of_hislip_and_vxi11_clients(self):
        with Gateway("--max-links", "40") as gw:
            vxi11 = subprocess.Popen([VXI11_PROBE, str(gw.core_port), "load", "16", "300"], stderr=subprocess.PIPE,
                                     text=True)
            failures = []

            def client(index):
                sub = "hislip1" if index % 2 else "hislip0"
                expect = "KX720,0720040" if index % 2 else "KX720,0720024"
                try:
                    with Session(gw.hislip_port, sub, timeout=60) as s:
                        for i in range(150):
                            # Under the lock, as clients sharing a module do,
                            # so that no reply goes to another's query.
                            if s.lock(30000) != 1:
                                failures.append(f"{index}: lock")
                                continue
                            reply = s.query("*IDN?" if i % 2 == 0 else "*ESR?")
                            s.unlock()
                            if (expect not in reply) if i % 2 == 0 else not reply.strip().isdigit():
                                failures.append(f"{index}/{i}: {reply!r}")
                except Exception as e:  # noqa: BLE001 - every failure is reported
                    failures.append(f"{index}: {e!r}")

            threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(600)
            _, errors = vxi11.communicate(timeout=600)
            self.assertEqual(vxi11.returncode, 0, errors)
            self.assertEqual(failures, [])
            wait_for(lambda: visa_sessions(gw) == 0, 30, "every VISA session closed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
