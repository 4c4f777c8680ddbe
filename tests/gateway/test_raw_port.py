"""The raw SCPI port with several clients on one module: each line's
exchange (its write and its reply) is the device's alone, so every reply
reaches the client that asked, with other raw clients and VXI-11 links at
work on the same module; a line the module refuses gets nothing back and
never makes the next line's reply the wrong one."""
import socket
import subprocess
import threading
import time
import unittest

from gwtest import VXI11_PROBE, Gateway
from hislip_client import Session

HOST = "127.0.0.1"
IDN = b"KX Instruments,KX720,0720024,2.10\n"
# Longer than the module's input buffer: the module drops it whole and
# records -363 "Input buffer overrun".
REFUSED = b";".join([b"*IDN?"] * 1000)
# A reply never takes this long on the simulated chassis, but a line waits
# for the exchanges of the other clients before its own (and a refused line
# for the gateway's 5 s).
READ_TIMEOUT = 60


class RawClient:
    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=READ_TIMEOUT)
        self.lines = self.sock.makefile("rb")

    def ask(self, line):
        self.sock.sendall(line + b"\n")
        return self.lines.readline()

    def close(self):
        self.lines.close()
        self.sock.close()


class Asker(threading.Thread):
    """Sends `query` `count` times (or until `until` is set), one at a time,
    and keeps every reply that is not `expected`."""

    def __init__(self, port, query, expected, count, until=None):
        super().__init__(daemon=True)
        self.client = RawClient(port)
        self.query, self.expected, self.count, self.until = query, expected, count, until
        self.asked = 0
        self.wrong = []
        self.error = None

    def run(self):
        try:
            while self.asked < self.count and not (self.until and self.until.is_set()):
                reply = self.client.ask(self.query)
                self.asked += 1
                if reply != self.expected:
                    self.wrong.append(reply)
        except OSError as e:  # a timeout: a reply went missing
            self.error = f"{self.query!r} #{self.asked + 1}: {e!r}"
        finally:
            self.client.close()

    def check(self, test):
        self.join(READ_TIMEOUT * 2)
        test.assertFalse(self.is_alive())
        test.assertIsNone(self.error)
        test.assertEqual(self.wrong[:5], [], f"{len(self.wrong)} of {self.asked} replies to {self.query!r} wrong")


class VxiLoad(threading.Thread):
    """VXI-11 *IDN? queries on inst0 through the C client until stopped; its
    own replies may cross with the raw port's (links without locks share a
    module as documented), so only that it ran is looked at."""

    def __init__(self, core_port, stop):
        super().__init__(daemon=True)
        self.core_port, self.stop = core_port, stop
        self.runs = 0

    def run(self):
        while not self.stop.is_set():
            subprocess.run([VXI11_PROBE, str(self.core_port), "bench", "200", "inst0"], capture_output=True,
                           timeout=300)
            self.runs += 1


class HislipCommands(threading.Thread):
    """A HiSLIP client on inst0's module that writes commands until stopped,
    without a lock and without waiting for anything: a command that reached
    the module between a raw query and its reply would cost the raw client
    its reply."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.session = Session(port, "hislip0")
        self.stop = stop
        self.sent = 0

    def run(self):
        try:
            while not self.stop.is_set():
                self.session.write("*CLS\n")
                self.sent += 1
        finally:
            self.session.close()


class RawPortTest(unittest.TestCase):
    def setUp(self):
        self.gw = Gateway("--socket-port", "0")
        self.addCleanup(self.gw.check_stop)

    def test_every_reply_reaches_the_client_that_asked(self):
        askers = [Asker(self.gw.raw_port, q, e, 300)
                  for q, e in [(b"*IDN?", IDN), (b"*OPC?", b"1\n"), (b"SYST:ERR?", b'0,"No error"\n')] * 2]
        for a in askers:
            a.start()
        for a in askers:
            a.check(self)
        self.assertEqual(sum(a.asked for a in askers), 1800)

    def raw_queries_beside(self, load, stop, count):
        """Raw *IDN? and *OPC? askers while `load` works on the module;
        every raw reply must be the asker's own."""
        load.start()
        try:
            askers = [Asker(self.gw.raw_port, q, e, count) for q, e in [(b"*IDN?", IDN), (b"*OPC?", b"1\n")]]
            for a in askers:
                a.start()
            for a in askers:
                a.check(self)
        finally:
            stop.set()
            load.join(300)

    def test_vxi11_links_do_not_come_between_a_raw_query_and_its_reply(self):
        stop = threading.Event()
        load = VxiLoad(self.gw.core_port, stop)
        # Fewer: a link's read that waits holds the device for a slice.
        self.raw_queries_beside(load, stop, 100)
        self.assertGreater(load.runs, 0)

    def test_hislip_transfers_do_not_come_between_a_raw_query_and_its_reply(self):
        stop = threading.Event()
        load = HislipCommands(self.gw.hislip_port, stop)
        self.raw_queries_beside(load, stop, 200)
        self.assertGreater(load.sent, 0)


    def test_a_refused_line_gets_nothing_and_the_next_line_its_own_reply(self):
        done = threading.Event()
        other = Asker(self.gw.raw_port, b"*IDN?", IDN, 100000, until=done)
        other.start()
        client = RawClient(self.gw.raw_port)
        self.addCleanup(client.close)
        start = time.monotonic()
        client.sock.sendall(REFUSED + b"\n*OPC?\n")
        self.assertEqual(client.lines.readline(), b"1\n", "the refused line's reply is nothing, *OPC?'s is 1")
        self.assertGreaterEqual(time.monotonic() - start, 4.5, "the gateway waits 5 s for a reply")
        self.assertEqual(client.ask(b"SYST:ERR?"), b'-363,"Input buffer overrun"\n')
        done.set()
        other.check(self)
        self.assertGreater(other.asked, 0)
        self.gw.wait_log(rf"raw connection from .*: no reply to a query line of {len(REFUSED)} bytes "
                         r"\(VISA status 0x[0-9A-F]{8}\), nothing sent")


if __name__ == "__main__":
    unittest.main(verbosity=2)
