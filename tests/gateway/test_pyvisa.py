"""kxgateway through Debian's pyvisa-py, a VXI-11 client that finds the core
channel through the portmapper, on the simulated default chassis (KX720s at
VXI0::24 and VXI0::40, a multimeter at VXI0::32)."""
import shutil
import socket
import select
import subprocess
import time
import unittest

import pyvisa
from pyvisa import constants
from pyvisa.errors import VisaIOError

from gwtest import Gateway

HOST = "127.0.0.1"


class PyvisaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway("--socket-port", "0", portmap=True)
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        cls.gw.check_stop()

    def open(self, device, **kw):
        r = self.rm.open_resource(f"TCPIP::{HOST}::{device}::INSTR", **kw)
        self.addCleanup(r.close)
        return r

    def test_idn_by_every_name(self):
        for device, idn in [("inst0", "KX720,0720024"), ("inst1", "KX720,0720040"), ("vxi0,40", "KX720,0720040"),
                            ("VXI0,24", "KX720,0720024"), ("vxi0,32", "Digital Multimeter")]:
            with self.subTest(device=device):
                r = self.open(device, read_termination="\n")
                self.assertIn(idn, r.query("*IDN?"))

    def assert_not_accessible(self, rm, device):
        # pyvisa-py reports a refused create_link with its VXI-11 error code
        # (3: device not accessible) in a plain exception.
        with self.assertRaisesRegex(Exception, "error creating link: 3$"):
            rm.open_resource(f"TCPIP::{HOST}::{device}::INSTR")

    def test_unknown_device_is_not_accessible(self):
        for device in ["inst2", "vxi0,41", "gpib-vxi0,24", "inst", "vxi0,24,1", "hislip0"]:
            with self.subTest(device=device):
                self.assert_not_accessible(self.rm, device)
        self.gw.wait_log(r'device "hislip0" not accessible')

    def test_terminations(self):
        r = self.open("inst0")
        # Without a termination character the reply ends with END.
        r.read_termination = None
        self.assertEqual(r.query("*IDN?"), "KX Instruments,KX720,0720024,2.10\n")
        # A termination character ends each read after it.
        r.read_termination = ","
        self.assertEqual(r.query("*IDN?"), "KX Instruments")
        self.assertEqual(r.read(), "KX720")
        self.assertEqual(r.read(), "0720024")
        r.read_termination = "\n"
        self.assertEqual(r.read(), "2.10")
        # A write termination is sent as part of the message.
        r.write_termination = "\n"
        self.assertEqual(r.query("*IDN?"), "KX Instruments,KX720,0720024,2.10")
        # Raw bytes, read in small pieces (request size).
        r.write_raw(b"*IDN?")
        self.assertEqual(r.read_bytes(3), b"KX ")
        self.assertEqual(r.read_raw(), b"Instruments,KX720,0720024,2.10\n")

    def test_read_stb_and_clear(self):
        r = self.open("inst1", read_termination="\n")
        r.write("*CLS")
        r.write("*IDN?")
        self.assertTrue(r.read_stb() & 0x10, "MAV while a reply waits")
        r.clear()
        self.assertFalse(r.read_stb() & 0x10, "clear drops the reply")
        r.timeout = 300
        with self.assertRaises(VisaIOError) as e:
            r.read()
        self.assertEqual(e.exception.error_code, constants.StatusCode.error_timeout)
        r.timeout = 2000
        self.assertIn("KX720", r.query("*IDN?"))

    def test_lock_refuses_a_second_client_until_released(self):
        first = self.open("inst0", read_termination="\n")
        second = self.open("inst0", read_termination="\n")
        first.lock_excl(timeout=1000)
        self.assertIn("KX720", first.query("*IDN?"))
        # pyvisa-py turns every write error but a timeout into error_io; the
        # gateway's own answer (device locked by another link) is checked by
        # the C client.
        with self.assertRaises(VisaIOError) as e:
            second.query("*IDN?")
        self.assertEqual(e.exception.error_code, constants.StatusCode.error_io)
        with self.assertRaises(VisaIOError) as e:
            second.lock_excl(timeout=200)
        self.assertEqual(e.exception.error_code, constants.StatusCode.error_resource_locked)
        first.unlock()
        self.assertIn("KX720", second.query("*IDN?"))
        # The other module is not affected by a lock on this one.
        second.lock_excl(timeout=1000)
        self.assertIn("KX720", self.open("inst1", read_termination="\n").query("*IDN?"))
        second.unlock()

    def test_timed_out_query(self):
        r = self.open("vxi0,32", read_termination="\n")
        r.timeout = 400
        start = time.monotonic()
        with self.assertRaises(VisaIOError) as e:
            r.read()  # nothing was asked
        self.assertEqual(e.exception.error_code, constants.StatusCode.error_timeout)
        self.assertGreaterEqual(time.monotonic() - start, 0.35)
        self.assertIn("Multimeter", r.query("*IDN?"))

    def test_raw_socket_port(self):
        r = self.rm.open_resource(f"TCPIP::{HOST}::{self.gw.raw_port}::SOCKET", read_termination="\n",
                                  write_termination="\n")
        self.addCleanup(r.close)
        self.assertEqual(r.query("*IDN?"), "KX Instruments,KX720,0720024,2.10")
        r.write("*CLS")
        self.assertEqual(r.query("*ESR?"), "0")
        r.write("NO:SUCH:COMMAND")
        self.assertNotEqual(r.query("*ESR?"), "0")

    def test_raw_socket_port_waits_for_a_lock(self):
        holder = self.open("inst0", read_termination="\n")
        holder.lock_excl(timeout=1000)
        raw = socket.create_connection((HOST, self.gw.raw_port), timeout=10)
        self.addCleanup(raw.close)
        raw.sendall(b"*IDN?\r\n")  # a carriage return before the newline is dropped
        # Nothing comes while the lock is held...
        ready, _, _ = select.select([raw], [], [], 0.5)
        self.assertEqual(ready, [], "the raw port answered while another link held the lock")
        holder.unlock()
        # ...and the reply once it is released.
        reply = raw.makefile("rb").readline()
        self.assertEqual(reply, b"KX Instruments,KX720,0720024,2.10\n")


def registered():
    """The core channel ports the portmapper knows."""
    rpcinfo = shutil.which("rpcinfo") or "/usr/sbin/rpcinfo"
    out = subprocess.run([rpcinfo, "-p", HOST], capture_output=True, text=True, check=True).stdout
    return [int(f[3]) for f in (line.split() for line in out.splitlines()) if f[:3] == ["395183", "1", "tcp"]]


class ResourcesTest(unittest.TestCase):
    def test_only_the_resources_asked_for_are_served(self):
        rm = pyvisa.ResourceManager("@py")
        with Gateway("--resources", "VXI0::40::INSTR", portmap=True) as gw:
            self.assertEqual(registered(), [gw.core_port])
            r = rm.open_resource(f"TCPIP::{HOST}::inst0::INSTR", read_termination="\n")
            self.assertIn("0720040", r.query("*IDN?"))  # the only KX720 served is inst0
            r.close()
            for device in ["inst1", "vxi0,24", "vxi0,32"]:
                with self.subTest(device=device):
                    PyvisaTest.assert_not_accessible(self, rm, device)
        rm.close()
        self.assertEqual(registered(), [], "unregistered on exit")


    def test_a_later_gateway_keeps_its_registration(self):
        first = Gateway(portmap=True)
        with Gateway(portmap=True) as second:
            self.assertEqual(registered(), [second.core_port])
            first.check_stop()  # leaves the entry it no longer owns
            self.assertEqual(registered(), [second.core_port])
        self.assertEqual(registered(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
