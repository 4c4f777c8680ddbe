"""The gateway's HiSLIP traffic read by an independent reader of the wire
format: Debian's tshark and its HiSLIP dissector, on a capture of the main
paths (both modes, chunked replies, locks, clear, status, trigger) made in
a network namespace of the test's own. Every message must decode, none
malformed, none of an unknown type."""
import collections
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from gwtest import Gateway

HERE = os.path.dirname(os.path.abspath(__file__))
KNOWN_TYPES = set(range(26))  # IVI-6.1 1.1's message types
PUSH = """
import socket
try:
    socket.create_connection(("127.0.0.1", 4880), timeout=1).close()
except OSError:
    pass
"""


class NamespaceCase(unittest.TestCase):
    """A network namespace of the test's own, its loopback up."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("network namespaces need root")
        for tool in ("ip", "tshark"):
            self.assertIsNotNone(shutil.which(tool), f"{tool} is not installed (scripts/deps.sh installs it)")
        self.ns = f"kxgw-hislip-{os.getpid()}"
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", self.ns], check=False)
        self.wrap = ["ip", "netns", "exec", self.ns]
        subprocess.run(self.wrap + ["ip", "link", "set", "lo", "up"], check=True)


class WireTest(NamespaceCase):
    def test_captured_traffic_decodes(self):
        # tshark dissects as it captures (-l: a line per packet at once), so
        # the test sees when the scenario's last packets are in.
        tshark = subprocess.Popen(
            self.wrap + ["tshark", "-i", "lo", "-f", "tcp port 4880", "-l",
                         "-Y", "hislip or tcp.flags.fin == 1 or tcp.flags.reset == 1",
                         "-T", "fields", "-E", "separator=|", "-E", "occurrence=a", "-e", "tcp.stream", "-e", "tcp.flags.fin", "-e", "tcp.flags.reset",
                         "-e", "hislip.messagetype", "-e", "_ws.malformed", "-e", "hislip.wrongprologue",
                         "-e", "_ws.expert.message"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        cond = threading.Condition()

        def read_lines():
            for line in tshark.stdout:
                with cond:
                    lines.append(line.rstrip("\n"))
                    cond.notify_all()

        def wait(predicate, what):
            # The capture hands over packets in blocks: refused connections
            # to the (stopped) port push the last ones through.
            deadline = time.monotonic() + 60
            while True:
                with cond:
                    if cond.wait_for(lambda: predicate(lines), 0.5):
                        return
                self.assertLess(time.monotonic(), deadline, f"{what}: {lines[-12:]}")
                subprocess.run(self.wrap + [sys.executable, "-c", PUSH], check=False)

        reader = threading.Thread(target=read_lines, daemon=True)
        reader.start()
        try:
            for line in tshark.stderr:
                if "Capturing on" in line:
                    break
            else:
                self.fail("tshark did not start capturing")
            with Gateway("--hislip-port", "4880", "--max-message", "4096", wrap=self.wrap):
                subprocess.run(self.wrap + [sys.executable, "-c", "import test_hislip; test_hislip.exercise(4880)"],
                               cwd=HERE, check=True, timeout=120)
            # Whole once each of the scenario's four connections (two
            # sessions, streams 0 to 3) has ended in it: a FIN or a reset.
            wait(lambda ls: {int(f[0]) for f in (line.split("|") for line in ls) if "1" in (f[1], f[2])} >=
                 {0, 1, 2, 3}, "the connections' ends captured")
        finally:
            tshark.send_signal(signal.SIGINT)
            tshark.wait(30)
            reader.join(10)
            tshark.stdout.close()
            tshark.stderr.close()
        types = collections.Counter()
        problems = []
        for line in lines:
            _stream, _fin, _reset, kinds, malformed, wrong, expert = (line.split("|") + [""] * 7)[:7]
            for k in filter(None, kinds.split(",")):
                types[int(k, 0)] += 1
                if int(k, 0) not in KNOWN_TYPES:
                    problems.append(f"unknown type {k}: {line}")
            if kinds and (malformed or wrong or expert):
                problems.append(line)
        self.assertEqual(problems, [])
        # Every message type of the scenario is in the capture.
        for kind in (0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25):
            self.assertIn(kind, types, f"message type {kind} not in the capture: {dict(types)}")


class DefaultsTest(NamespaceCase):
    """The program's own defaults, in the namespace where its well-known
    ports are free: VXI-11, the raw port on 5025 and HiSLIP on 4880, all on
    the loopback."""

    def test_default_ports(self):
        with Gateway(wrap=self.wrap, own_defaults=True) as gw:
            self.assertEqual((gw.raw_port, gw.hislip_port), (5025, 4880))
            gw.wait_log(r"listening on 127\.0\.0\.1:")
            gw.wait_log(r"mDNS: nothing published: listening on the loopback only")
        with Gateway("--no-socket-port", "--no-hislip", wrap=self.wrap, own_defaults=True) as gw:
            self.assertEqual((gw.raw_port, gw.hislip_port), (None, None))


if __name__ == "__main__":
    unittest.main(verbosity=2)
