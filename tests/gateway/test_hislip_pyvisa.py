"""kxgateway's HiSLIP through a client that was not written against it:
Debian 13's PyVISA 1.14 and pyvisa-py 0.7 (pure Python, fetched and checked
by scripts/debian13_python.sh into KX_DEBIAN13), used as a user's script
uses them, on a served chassis of the test's own (kxsim serve: KX720s at
VXI0::24 and VXI0::40, a multimeter at VXI0::32).

pyvisa-py 0.7's HiSLIP session offers write, read and clear; read_stb,
lock/unlock and assert_trigger are not offered on it (error_nonsupported_operation,
NotImplementedError). For those the tests call its own protocol client
(pyvisa_py.protocols.hislip.Instrument, the session's `interface`), which
does have them. Where pyvisa-py departs from IVI-6.1 the tests step around it
(see the notes at each place); nothing of the gateway is changed for it."""
import gc
import os
import re
import subprocess
import sys
import threading
import time
import unittest
import warnings

CACHE = os.environ.get("KX_DEBIAN13", "")
DIST = os.path.join(CACHE, "root", "usr", "lib", "python3", "dist-packages")
if not os.path.isdir(DIST):
    sys.exit(f"no Debian 13 PyVISA in {DIST!r}: run scripts/debian13_python.sh (the test's fixture does)")
sys.path.insert(0, DIST)  # ahead of the system's PyVISA 1.11 and pyvisa-py 0.5

import importlib.metadata  # noqa: E402

import pyvisa  # noqa: E402
import pyvisa_py  # noqa: E402
from pyvisa.constants import ResourceAttribute, StatusCode  # noqa: E402
from pyvisa.errors import VisaIOError  # noqa: E402
from pyvisa_py.protocols import hislip  # noqa: E402

from gwtest import KXSIM_VISA, Gateway  # noqa: E402
from hislip_client import wait_for  # noqa: E402
from test_hislip import visa_sessions  # noqa: E402
from test_names import Client as Vxi11Client  # noqa: E402
from webtest import ServedChassis  # noqa: E402

CHASSIS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "chassis")
IDN_24 = "KX Instruments,KX720,0720024,2.10"
IDN_40 = "KX Instruments,KX720,0720040,2.10"
# A query the simulated KX720 has no reply for.
SILENT_QUERY = "NO:SUCH:QUERY?"


def unpacked_versions():
    """{package: upstream version} as scripts/debian13_python.sh unpacked them."""
    with open(os.path.join(CACHE, "versions")) as f:
        pairs = [item.split("=", 1) for item in f.read().split()]
    return {p: re.sub(r"-[^-]*$", "", v) for p, v in pairs}


def hislip_of(resource):
    """pyvisa-py's own HiSLIP client under a resource."""
    return resource.visalib.sessions[resource.session].interface


def trigger_count(chassis, la):
    """Triggers the served chassis counted on a module, asked by a client of
    its own (the simulator's control functions, through ctypes)."""
    code = ("import ctypes, sys; f = ctypes.CDLL(sys.argv[1]).kxsim_trigger_count; f.restype = ctypes.c_long; "
            "f.argtypes = [ctypes.c_int16, ctypes.c_int16]; print(f(0, int(sys.argv[2])))")
    env = dict(chassis.env)
    if os.environ.get("KXSIM_PRELOAD"):  # a sanitized simulator in the interpreter needs its runtimes first
        env["LD_PRELOAD"] = os.environ["KXSIM_PRELOAD"]
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    out = subprocess.run([sys.executable, "-c", code, KXSIM_VISA, str(la)], env=env, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return int(out.stdout)


class VersionsTest(unittest.TestCase):
    def test_the_debian13_client_is_the_one_imported(self):
        versions = unpacked_versions()
        self.assertEqual(pyvisa.__version__, versions["python3-pyvisa"])
        self.assertEqual(importlib.metadata.version("PyVISA-py"), versions["python3-pyvisa-py"])
        self.assertGreaterEqual(tuple(map(int, pyvisa.__version__.split(".")[:2])), (1, 14))
        self.assertGreaterEqual(tuple(map(int, versions["python3-pyvisa-py"].split(".")[:2])), (0, 7))
        for module in (pyvisa, pyvisa_py, hislip):
            self.assertTrue(module.__file__.startswith(DIST), module.__file__)
        print(f"PyVISA {pyvisa.__version__}, pyvisa-py {versions['python3-pyvisa-py']} from {DIST}",
              file=sys.stderr)


class PyvisaHislipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chassis = ServedChassis("default.chassis")
        try:
            cls.gw = Gateway(env={"KXSIM_SERVER": cls.chassis.socket})
        except BaseException:
            cls.chassis.stop()
            raise
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        try:
            cls.gw.check_stop()
        finally:
            cls.chassis.stop()

    def open(self, sub="hislip0", port=None, **kw):
        kw.setdefault("read_termination", "\n")
        kw.setdefault("write_termination", "\n")
        kw.setdefault("timeout", 10000)
        r = self.rm.open_resource(f"TCPIP::127.0.0.1::{sub},{port or self.gw.hislip_port}::INSTR", **kw)
        self.addCleanup(r.close)
        return r

    def test_identity_by_every_name(self):
        # The module's own answer, through VXI-11, against HiSLIP's for every
        # name of it.
        v = Vxi11Client(self.gw.core_port)
        self.addCleanup(v.close)
        for sub, vxi11_name in (("hislip0", "inst0"), ("hislip1", "inst1"), ("hislip_vxi0_24", "vxi0,24"),
                                ("HISLIP_VXI0_40", "vxi0,40"), ("hislip_vxi0_32", "vxi0,32")):
            with self.subTest(sub=sub):
                error, lid = v.link(vxi11_name)
                self.assertEqual(error, 0)
                r = self.open(sub)
                self.assertEqual(r.query("*IDN?"), v.idn(lid))
                self.assertEqual(r.get_visa_attribute(ResourceAttribute.tcpip_is_hislip), True)
        self.assertEqual(self.open("hislip0").query("*IDN?"), IDN_24)
        self.assertEqual(self.open("hislip1").query("*IDN?"), IDN_40)
        # A name that reaches nothing: the gateway's FatalError ends the open.
        # (pyvisa-py leaves that open's socket to the garbage collector.)
        for sub in ("hislip2", "hislip_vxi0_99", "hislip_vxi0"):
            with self.subTest(sub=sub), warnings.catch_warnings():
                warnings.simplefilter("ignore", ResourceWarning)
                with self.assertRaisesRegex(RuntimeError, "FatalError"):
                    self.open(sub)
                gc.collect()
        self.assertIn("0720040", self.open("hislip_vxi0_40").query("*IDN?"))

    def test_gpib_vxi_names(self):
        env = {"KXSIM_CHASSIS": os.path.join(CHASSIS, "gpib-vxi.chassis")}
        with Gateway(env=env) as gw:
            for sub, idn in (("hislip0", "KX720,0720024"), ("hislip_gpib-vxi0_24", "KX720,0720024"),
                             ("hislip_gpib-vxi0_32", "Multimeter")):
                with self.subTest(sub=sub):
                    r = self.open(sub, port=gw.hislip_port)
                    self.assertIn(idn, r.query("*IDN?"))
                    r.close()

    def test_the_modules_commands(self):
        r = self.open("hislip1")
        r.write("*RST;*CLS")
        r.write("INP:OFFS -2.500000, (@5);POL INV, (@5);RANG 100, (@5)")
        r.write("INP:DEB 0.001000")
        r.write("INP:MASK 1, (@3,4,16)")
        self.assertEqual(r.query("INP:POL? 5"), "INV")
        self.assertEqual(r.query("INP:RANG? 5"), "100")
        self.assertAlmostEqual(float(r.query("INP:OFFS? 5")), -2.5, delta=0.05)  # in the range's steps
        self.assertAlmostEqual(float(r.query("INP:DEB?")), 0.001, places=5)
        self.assertEqual([r.query(f"INP:MASK? {n}") for n in (2, 3, 4, 16)], ["0", "1", "1", "1"])
        self.assertEqual(r.query("*ESR?"), "0")
        # Write and read apart, and the raw bytes with the line end.
        r.write("INP:POL? 5;RANG? 5")
        self.assertEqual(r.read(), "INV;100")
        r.write_raw(b"*IDN?\n")
        self.assertEqual(r.read_bytes(3), b"KX ")
        self.assertEqual(r.read_raw(), IDN_40[3:].encode() + b"\n")
        # A command error is the module's, in its error queue.
        r.write("INP:POL SIDEWAYS, (@5)")
        self.assertNotEqual(r.query("SYST:ERR?").split(",")[0], "0")
        r.write("*RST;*CLS")
        self.assertEqual(r.query("INP:POL? 5"), "NORM")
        # The other module kept its own settings.
        self.assertEqual(self.open("hislip0").query("INP:RANG? 5"), "10")

    def test_read_with_nothing_to_read_times_out(self):
        r = self.open("hislip_vxi0_32")
        r.timeout = 300
        # (Right after a reply read whole pyvisa-py 0.7 returns an empty
        # string at once instead of waiting: its own state, not the wire's.)
        for name, before in (("just opened", None), ("after a command", "*CLS")):
            with self.subTest(name):
                if before:
                    r.write(before)
                start = time.monotonic()
                with self.assertRaises(VisaIOError) as caught:
                    r.read()
                self.assertEqual(caught.exception.error_code, StatusCode.error_timeout)
                self.assertGreaterEqual(time.monotonic() - start, 0.25)
                r.timeout = 10000
                self.assertIn("Multimeter", r.query("*IDN?"))
                r.timeout = 300

    def test_a_query_with_no_reply_is_interrupted(self):
        r = self.open()
        r.timeout = 300
        r.write(SILENT_QUERY)
        stuck = hislip_of(r).last_message_id
        with self.assertRaises(VisaIOError) as caught:
            r.read()
        self.assertEqual(caught.exception.error_code, StatusCode.error_timeout)
        # The next query gets its own reply; the gateway told of the
        # interrupted one on both channels (synchronized mode). pyvisa-py
        # skips the Interrupted on the sync channel but leaves
        # AsyncInterrupted unread, where its next async request would take it
        # for the answer: taken here with pyvisa-py's own reader.
        r.timeout = 10000
        self.assertEqual(r.query("*IDN?"), IDN_24)
        self.assertEqual(hislip.AsyncInterrupted(hislip_of(r)._async).message_id, stuck)
        self.assertEqual(r.query("SYST:ERR?").split(",")[0], "-113")  # the module's: undefined header
        hislip_of(r).async_status_query()  # the async channel is in step again

    def test_status_byte(self):
        r = self.open("hislip1")
        status = hislip_of(r).async_status_query
        r.write("*CLS;*ESE 32")
        self.assertEqual(r.query("*ESE?"), "32")
        self.assertFalse(status() & 0x20)
        r.write("NO:SUCH:COMMAND")
        self.assertEqual(r.query("*OPC?"), "1")
        self.assertTrue(status() & 0x20, "ESB after a command error")
        self.assertEqual(int(r.query("*STB?")) & 0x20, 0x20)
        r.write("*CLS;*ESE 0")
        self.assertEqual(r.query("*OPC?"), "1")
        self.assertFalse(status() & 0x20)
        # MAV polled for before reading, as a 488.2 program waits for its
        # reply; pyvisa-py says at its next request that it took the reply.
        self.assertFalse(status() & 0x10)
        r.write("*IDN?")
        wait_for(lambda: status() & 0x10, 10, "MAV with a reply waiting")
        self.assertEqual(r.read(), IDN_40)
        self.assertFalse(status() & 0x10)

    def test_device_clear(self):
        r = self.open()
        r.clear()
        self.assertEqual(r.query("*IDN?"), IDN_24)
        # A pending read: the query has no reply; the clear ends the
        # gateway's wait for it, and the next query gets its own reply.
        r.write(SILENT_QUERY)
        time.sleep(0.05)  # let the gateway take it up before the clear (a clear before it is fine too)
        r.clear()
        self.assertEqual(r.query("*IDN?"), IDN_24)
        # Cleared, not interrupted: nothing stray on the async channel, where
        # pyvisa-py's status query would take it for its answer.
        self.assertFalse(hislip_of(r).async_status_query() & 0x10)
        # The clear leaves the status enables. (A message just before a
        # clear may be dropped by it, as a clear drops what the server has
        # not yet taken: the query makes sure it was taken. pyvisa-py's clear
        # would take an unread reply for the DeviceClearAcknowledge, so every
        # reply is read before a clear here.)
        r.write("*ESE 4")
        self.assertEqual(r.query("*ESE?"), "4")
        r.clear()
        self.assertEqual(r.query("*ESE?"), "4")
        r.write("*ESE 0")

    def test_trigger(self):
        for sub, la in (("hislip0", 24), ("hislip_vxi0_40", 40)):
            with self.subTest(sub=sub):
                r = self.open(sub)
                before = trigger_count(self.chassis, la)
                hislip_of(r).trigger()
                hislip_of(r).trigger()
                self.assertEqual(r.query("*OPC?"), "1")  # done in order with the messages
                self.assertEqual(trigger_count(self.chassis, la), before + 2)

    def test_remote_local_control(self):
        r = self.open()
        for request in hislip.REMOTELOCALCONTROLCODE:
            with self.subTest(request):
                hislip_of(r).async_remote_local_control(request)
        self.assertEqual(r.query("*IDN?"), IDN_24)

    def test_service_request(self):
        # The multimeter requests service on a command error with *ESE 32
        # and *SRE 32. pyvisa-py has no events on HiSLIP and does not look for
        # AsyncServiceRequest (its next async request would take it for the
        # answer): read here with its own reader.
        r = self.open("hislip_vxi0_32")
        h = hislip_of(r)
        r.write("*CLS;*ESE 32;*SRE 32")
        r.write("NO:SUCH:COMMAND")
        self.assertTrue(hislip.AsyncServiceRequest(h._async).server_status & 0x40)
        self.assertTrue(h.async_status_query() & 0x40, "RQS, seen once")
        r.write("*CLS;*SRE 0;*ESE 0")
        self.assertIn("Multimeter", r.query("*IDN?"))

    def test_locks_between_sessions(self):
        a, b, c = self.open(), self.open(), self.open("hislip_vxi0_24")
        ha, hb, hc = hislip_of(a), hislip_of(b), hislip_of(c)
        self.assertEqual(ha.async_lock_request(1.0), "success")
        self.assertEqual(hb.async_lock_info(), 1)
        self.assertEqual(hb.async_lock_request(0.2), "failure")  # not granted in time
        self.assertEqual(hc.async_lock_request(0.2, "bench"), "failure")
        self.assertEqual(a.query("*IDN?"), IDN_24)
        # c's query waits for the lock: its read times out, and the reply
        # comes once the holder lets go.
        c.write("*IDN?")
        c.timeout = 300
        with self.assertRaises(VisaIOError) as caught:
            c.read()
        self.assertEqual(caught.exception.error_code, StatusCode.error_timeout)
        self.assertEqual(ha.async_lock_release(), "success")
        c.timeout = 10000
        self.assertEqual(c.read(), IDN_24)
        self.assertEqual(hb.async_lock_info(), 0)

        # Shared, with a lock string: the same string shares, another string
        # and an exclusive request wait; a session without the lock waits.
        self.assertEqual(ha.async_lock_request(1.0, "bench"), "success")
        self.assertEqual(hc.async_lock_request(1.0, "bench"), "success")
        self.assertEqual(hb.async_lock_request(0.2, "other"), "failure")
        self.assertEqual(hb.async_lock_request(0.2), "failure")
        self.assertEqual(a.query("*IDN?"), IDN_24)
        self.assertEqual(c.query("*IDN?"), IDN_24)
        b.write("*IDN?")
        b.timeout = 300
        with self.assertRaises(VisaIOError):
            b.read()
        self.assertEqual(ha.async_lock_release(), "success shared")
        with self.assertRaises(VisaIOError):
            b.read()  # c still holds it
        self.assertEqual(hc.async_lock_release(), "success shared")
        b.timeout = 10000
        self.assertEqual(b.read(), IDN_24)
        self.assertEqual(hb.async_lock_release(), "error")  # holds nothing
        # A lock on one module leaves the other free.
        self.assertEqual(ha.async_lock_request(1.0), "success")
        self.assertEqual(self.open("hislip1").query("*IDN?"), IDN_40)
        self.assertEqual(ha.async_lock_release(), "success")

    def test_large_messages(self):
        # The module takes program messages of up to 4096 bytes and drops a
        # longer one whole (-363); its longest reply to one message is a
        # reply unit per query of it: 682 identifications, 23 kB, more than
        # pyvisa's 20 kB read chunk.
        cases = [("the gateway's default maximum (1 MiB)", self.gw, 1024),
                 ("a maximum of 1024 bytes", None, 1)]
        for name, gw, kb in cases:
            with self.subTest(name):
                own = gw is None
                if own:
                    gw = Gateway("--max-message", "1024", env={"KXSIM_SERVER": self.chassis.socket})
                try:
                    r = self.open("hislip1", port=gw.hislip_port)
                    self.assertEqual(r.get_visa_attribute(ResourceAttribute.tcpip_hislip_max_message_kb), kb)
                    r.write("*CLS")
                    self.assertEqual(r.query("*IDN?;" * 682), ";".join([IDN_40] * 682))
                    longest = "*CLS;" * 818 + "*IDN?"  # 4095 bytes and the line feed
                    self.assertEqual(len(longest) + 1, 4096)
                    self.assertEqual(r.query(longest), IDN_40)
                    r.write("*CLS;" * (1 << 18))  # 1 MiB
                    self.assertEqual(r.query("SYST:ERR?"), '-363,"Input buffer overrun"')
                    self.assertEqual(r.query("SYST:ERR?"), '0,"No error"')
                    self.assertEqual(r.query("*IDN?"), IDN_40)
                    r.close()
                finally:
                    if own:
                        gw.check_stop()

    def test_overlapped_mode(self):
        # pyvisa-py 0.7 always takes the server's preferred mode (its
        # VI_ATTR_TCPIP_HISLIP_OVERLAP_EN is fixed at false): its device clear
        # is made by hand here, asking for overlapped mode, and its message
        # counter restarts as its own clear does.
        r = self.open()
        h = hislip_of(r)
        h.async_device_clear()
        self.assertEqual(h.device_clear_complete(1), 1, "the gateway agrees to overlapped mode")
        h._message_id = 0xFFFF_FF00
        for q, expect in (("*IDN?", IDN_24), ("*OPC?", "1"), ("INP:RANG? 1", "10"), ("*IDN?", IDN_24)):
            self.assertEqual(r.query(q), expect)
        self.assertEqual(h.async_lock_request(1.0), "success")
        self.assertEqual(r.query("*IDN?"), IDN_24)
        self.assertEqual(h.async_lock_release(), "success")
        # And back through pyvisa-py's own clear, to the gateway's preference.
        r.clear()
        self.assertEqual(r.query("*IDN?"), IDN_24)

    def test_what_the_pyvisa_session_leaves_out(self):
        # Why the tests above go through the session's protocol client.
        r = self.open()
        for call in (r.read_stb, r.lock_excl, r.unlock):
            with self.subTest(call.__name__):
                with self.assertRaises(VisaIOError) as caught:
                    call()
                self.assertEqual(caught.exception.error_code, StatusCode.error_nonsupported_operation)
        with self.assertRaises(NotImplementedError):
            r.assert_trigger()
        self.assertEqual(r.query("*IDN?"), IDN_24)

    def test_several_sessions_at_once(self):
        # Four sessions on each of the three devices, each in a thread of its
        # own; those that share a module lock it around each query, as
        # clients of one module do.
        expected = {"hislip0": "KX720,0720024", "hislip1": "KX720,0720040", "hislip_vxi0_32": "Multimeter"}
        sessions = [(sub, self.open(sub)) for sub in expected for _ in range(4)]
        failures = []

        def client(index, sub, r):
            h = hislip_of(r)
            try:
                for i in range(40):
                    # Within the sockets' timeout (the session's, 10 s).
                    if h.async_lock_request(8.0) != "success":
                        failures.append(f"{index}/{i}: lock")
                        continue
                    try:
                        idn = r.query("*IDN?")
                        esr = r.query("*ESR?")
                    finally:
                        h.async_lock_release()
                    if expected[sub] not in idn or not esr.isdigit():
                        failures.append(f"{index}/{i}: {idn!r} {esr!r}")
            except Exception as e:  # noqa: BLE001 - every failure is reported
                failures.append(f"{index}: {e!r}")

        threads = [threading.Thread(target=client, args=(i, sub, r)) for i, (sub, r) in enumerate(sessions)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
        self.assertEqual(failures, [])
        for _, r in sessions:
            r.close()
        # Nothing left behind in the gateway.
        wait_for(lambda: visa_sessions(self.gw) == 0, 30, "every VISA session closed")
        self.assertEqual(self.open("hislip1").query("*IDN?"), IDN_40)


class LimitsTest(unittest.TestCase):
    def test_sessions_limited_and_freed_at_close(self):
        # pyvisa-py's close only closes its two connections: the gateway
        # frees the session from that alone.
        rm = pyvisa.ResourceManager("@py")
        with Gateway("--max-links", "2") as gw:
            name = f"TCPIP::127.0.0.1::hislip0,{gw.hislip_port}::INSTR"
            a, b = (rm.open_resource(name, read_termination="\n") for _ in range(2))
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", ResourceWarning)  # the refused open's socket, as above
                with self.assertRaisesRegex(RuntimeError, "FatalError"):
                    rm.open_resource(name)
                gc.collect()
            a.close()
            gw.wait_log(r"HiSLIP session \d+ closed: .* 1 sessions open, 1 VISA sessions")
            c = rm.open_resource(name, read_termination="\n")
            self.assertEqual(c.query("*IDN?"), IDN_24)
            self.assertEqual(b.query("*IDN?"), IDN_24)
            b.close()
            c.close()
            gw.wait_log(r"HiSLIP session \d+ closed: .* 0 sessions open, 0 VISA sessions")
        rm.close()


class DefaultPortInner(unittest.TestCase):
    """Runs inside a network namespace of its own (see DefaultPortTest)."""

    def test_names_without_a_port(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        with Gateway(own_defaults=True) as gw:
            self.assertEqual(gw.hislip_port, 4880)
            rm = pyvisa.ResourceManager("@py")
            for sub, idn in (("hislip0", IDN_24), ("hislip1", IDN_40), ("hislip_vxi0_40", IDN_40)):
                with self.subTest(sub=sub):
                    r = rm.open_resource(f"TCPIP::127.0.0.1::{sub}::INSTR", read_termination="\n")
                    self.assertEqual(r.query("*IDN?"), idn)
                    r.close()
            rm.close()


class DefaultPortTest(unittest.TestCase):
    def test_in_a_namespace(self):
        # The names as a user writes them, on the gateway's own port (4880),
        # which only a network of the test's own leaves free for it.
        if os.geteuid() != 0:
            self.skipTest("network namespaces need root")
        ns = f"kxgw-hislip-{os.getpid()}"
        subprocess.run(["ip", "netns", "add", ns], check=True)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", ns], check=False)
        r = subprocess.run(["ip", "netns", "exec", ns, sys.executable, os.path.abspath(__file__), "DefaultPortInner"],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr[-6000:])
        self.assertIn("Ran 1 test", r.stderr)
        self.assertNotIn("skipped", r.stderr)


if __name__ == "__main__":
    outer = [sys.argv[0], "VersionsTest", "PyvisaHislipTest", "LimitsTest", "DefaultPortTest"]
    unittest.main(argv=sys.argv if len(sys.argv) > 1 else outer, verbosity=2)
