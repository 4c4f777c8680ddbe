"""kxgateway's web side: the LXI identification document and welcome page,
the live panel's stream, writes behind the password, in Debian's chromium
(headless, through python3-selenium) and over plain HTTP."""
import csv
import io
import json
import os
import re
import subprocess
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

from gwtest import KXGATEWAY, KXSIM_VISA
from test_names import Client
from webtest import ServedChassis, browser, console_errors, http, quit_browser, wait_for

LXI = "{http://lxistandard.org/schemas/InstrumentIdentification/2.0}"
PASSWORD = "correct horse 7"


def channel_line(chassis, resource, channel):
    """kxcmp channels' fields of one channel: enable, threshold, polarity, range."""
    out = chassis.kxcmp("channels", resource, "--no-header")
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == str(channel):
            return fields[1:]
    raise AssertionError(out)


def form(**fields):
    return urllib.parse.urlencode(fields).encode()


class HttpTest(unittest.TestCase):
    """Pages and writes as any HTTP client sees them (no browser)."""

    @classmethod
    def setUpClass(cls):
        cls.chassis = ServedChassis("default.chassis")
        cls.gw = cls.chassis.gateway("--socket-port", "0", password=PASSWORD)
        cls.port = cls.gw.http_port

    @classmethod
    def tearDownClass(cls):
        cls.gw.check_stop()
        cls.chassis.stop()

    def idn(self, device):
        client = Client(self.gw.core_port)
        try:
            error, lid = client.link(device)
            self.assertEqual(error, 0)
            return client.idn(lid)
        finally:
            client.close()

    def test_identification_document(self):
        status, headers, body = http(self.port, "/lxi/identification")
        self.assertEqual(status, 200)
        self.assertIn("xml", headers["Content-Type"])
        root = ET.fromstring(body)  # well-formed, or this raises
        self.assertEqual(root.tag, LXI + "LXIDevice")
        for element in ("Manufacturer", "Model", "SerialNumber", "FirmwareRevision", "LXIVersion"):
            self.assertTrue(root.find(LXI + element).text, element)
        interface = root.find(LXI + "Interface")
        self.assertEqual(interface.get("InterfaceType"), "LXI")
        self.assertEqual(interface.find(LXI + "IPAddress").text, "127.0.0.1")
        subs = root.findall(f"{LXI}Subinstruments/{LXI}Subinstrument")
        self.assertEqual([s.get("Name") for s in subs], ["inst0", "inst1"])
        for sub in subs:
            name = sub.get("Name")
            with self.subTest(module=name):
                fields = [f.strip() for f in self.idn(name).split(",")]
                identity = sub.find(LXI + "Identity")
                self.assertEqual([identity.find(LXI + e).text for e in
                                  ("Manufacturer2", "Model2", "SerialNumber2", "FirmwareRevision2")], fields)
                self.assertEqual(sub.find(LXI + "VXI11").get("Device"), name)
                sockets = sub.findall(LXI + "Socket")
                self.assertEqual([int(s.get("Port")) for s in sockets], [self.gw.raw_port] if name == "inst0" else [])
        uris = [d.text for d in root.findall(f"{LXI}ConnectedDevices/{LXI}DeviceURI")]
        self.assertEqual(uris, [f"http://127.0.0.1:{self.port}/modules/inst0",
                                f"http://127.0.0.1:{self.port}/modules/inst1"])

    def test_welcome_page(self):
        status, headers, body = http(self.port, "/")
        page = body.decode()
        self.assertEqual(status, 200)
        self.assertIn("text/html", headers["Content-Type"])
        fields = [f.strip() for f in self.idn("inst0").split(",")]
        for text in fields + ["TCPIP::127.0.0.1::inst0::INSTR", "TCPIP::127.0.0.1::inst1::INSTR",
                              f"TCPIP::127.0.0.1::{self.gw.raw_port}::SOCKET", 'href="/modules/inst0"',
                              'href="/lxi/identification"']:
            self.assertIn(text, page)
        self.assertNotIn("http://", re.sub(r"http://127\.0\.0\.1:\d+", "", page), "no external resource")

    def test_host_header_in_the_documents(self):
        # The Host header a client sends names the gateway in the links, unless
        # it could break out of them: then the listen address does.
        for host, expected in (("gw.lab:8080", "http://gw.lab:8080"),
                               ('x"/><a', f"http://127.0.0.1:{self.port}"),
                               ("x; script-src *", f"http://127.0.0.1:{self.port}")):
            with self.subTest(host=host):
                _, _, body = http(self.port, "/lxi/identification", headers={"Host": host})
                url = ET.fromstring(body).find(LXI + "IdentificationURL").text
                self.assertEqual(url, expected + "/lxi/identification")
                _, headers, _ = http(self.port, "/modules/inst0", headers={"Host": host})
                self.assertIn("connect-src 'self' ws://" + expected[7:] + ";", headers["Content-Security-Policy"])

    def test_unknown_paths(self):
        for path in ("/modules/inst9", "/modules/vxi0,24", "/nothing", "/static/../http.h", "/modules/inst0/x"):
            with self.subTest(path=path):
                self.assertEqual(http(self.port, path)[0], 404)

    def sign_in(self, password=PASSWORD):
        status, headers, body = http(self.port, "/api/sign-in", form(password=password))
        if status != 200:
            return status, None, None
        cookie = headers["Set-Cookie"].split(";")[0]
        self.assertIn("HttpOnly", headers["Set-Cookie"])
        self.assertIn("SameSite=Strict", headers["Set-Cookie"])
        return status, cookie, json.loads(body)["csrf"]

    def test_writes_need_the_password_and_the_token(self):
        self.assertEqual(self.sign_in("wrong")[0], 403)
        self.assertEqual(self.sign_in(PASSWORD[:-1])[0], 403)
        _, cookie, csrf = self.sign_in()
        status, _, body = http(self.port, "/api/session", headers={"Cookie": cookie})
        self.assertEqual(json.loads(body), {"writable": True, "signed_in": True, "csrf": csrf})
        write = form(action="channel", channel=7, enabled=1, threshold="-3.2", polarity=0, range=1)
        me = f"http://127.0.0.1:{self.port}"
        refused = [
            ("no session", {}),
            ("no token", {"Cookie": cookie}),
            ("wrong token", {"Cookie": cookie, "X-CSRF-Token": csrf[:-1] + ("0" if csrf[-1] != "0" else "1")}),
            ("token without session", {"X-CSRF-Token": csrf}),
            ("unknown session", {"Cookie": "kxsession=" + "0" * 32, "X-CSRF-Token": csrf}),
            ("another site", {"Cookie": cookie, "X-CSRF-Token": csrf, "Origin": "http://evil.example"}),
        ]
        for what, headers in refused:
            with self.subTest(refused=what):
                status, _, body = http(self.port, "/modules/inst0/write", write, headers)
                self.assertEqual(status, 403, body)
        self.assertEqual(channel_line(self.chassis, "VXI0::24::INSTR", 7)[0], "0", "nothing was written")
        good = {"Cookie": cookie, "X-CSRF-Token": csrf, "Origin": me}
        status, _, body = http(self.port, "/modules/inst0/write", write, good)
        self.assertEqual(status, 200, body)
        self.assertEqual(channel_line(self.chassis, "VXI0::24::INSTR", 7), ["1", "-3.200000", "inv", "100"])
        for bad in (form(action="channel", channel=17, enabled=1, threshold=0, polarity=0, range=0),
                    form(action="channel", channel=1, enabled=1, threshold="nan", polarity=0, range=0),
                    form(action="masks", sre=256, ese=0, oper=0), form(action="format c:")):
            with self.subTest(bad=bad):
                self.assertEqual(http(self.port, "/modules/inst0/write", bad, good)[0], 400)
        # A threshold the driver refuses reaches the page as the driver's refusal.
        status, _, body = http(self.port, "/modules/inst0/write",
                               form(action="channel", channel=1, enabled=1, threshold="12", polarity=0, range=0), good)
        self.assertEqual(status, 409, body)
        status, _, _ = http(self.port, "/modules/inst1/write", form(action="enable_all"), good)
        self.assertEqual(status, 200)
        self.assertEqual(channel_line(self.chassis, "VXI0::40::INSTR", 16)[0], "1")
        http(self.port, "/modules/inst1/write", form(action="disable_all"), good)
        self.assertEqual(channel_line(self.chassis, "VXI0::40::INSTR", 16)[0], "0")

    def test_write_waits_for_a_vxi11_lock(self):
        _, cookie, csrf = self.sign_in()
        client = Client(self.gw.core_port)
        try:
            error, lid = client.link("inst1")
            self.assertEqual(error, 0)
            import struct
            lock_error = struct.unpack(">i", client.call(18, struct.pack(">iII", lid, 0, 0))[:4])[0]
            self.assertEqual(lock_error, 0)
            status, _, body = http(self.port, "/modules/inst1/write", form(action="enable_all"),
                                   {"Cookie": cookie, "X-CSRF-Token": csrf})
            self.assertEqual(status, 409)
            self.assertIn(b"locked", body)
        finally:
            client.close()  # the connection's end releases the lock
        # The link's lock keeps local programs out too: kxcmp reads once the
        # gateway has let it go (within kxcmp's lock timeout).
        self.assertEqual(channel_line(self.chassis, "VXI0::40::INSTR", 1)[0], "0")

    def test_a_local_programs_lock_keeps_the_panel_out(self):
        from test_locks import LocalProgram
        _, cookie, csrf = self.sign_in()
        headers = {"Cookie": cookie, "X-CSRF-Token": csrf}
        program = LocalProgram(self.chassis, "VXI0::40::INSTR")
        try:
            self.assertEqual(program.do("lock"), "0x00000000")
            # The panel waits its 2 s for the module, then names who has it.
            status, _, body = http(self.port, "/modules/inst1/write", form(action="enable_all"), headers)
            self.assertEqual(status, 409)
            self.assertIn(f"in use by {program.name}".encode(), body)
            self.gw.wait_log(rf"web panel inst1: VXI0::40::INSTR in use by {re.escape(program.name)}")
            self.assertEqual(program.do("unlock"), "0x00000000")
        finally:
            program.close()
        # The refused write did nothing; once the program is gone, writes go through.
        self.assertEqual(channel_line(self.chassis, "VXI0::40::INSTR", 16)[0], "0")
        self.assertEqual(http(self.port, "/modules/inst1/write", form(action="enable_all"), headers)[0], 200)
        self.assertEqual(channel_line(self.chassis, "VXI0::40::INSTR", 16)[0], "1")
        self.assertEqual(http(self.port, "/modules/inst1/write", form(action="disable_all"), headers)[0], 200)

    def test_record_downloads(self):
        status, headers, body = http(self.port, "/modules/inst0/record.csv")
        self.assertEqual(status, 200)
        self.assertIn("attachment", headers["Content-Disposition"])
        self.assertEqual(next(csv.reader(io.StringIO(body.decode()))),
                         ["number", "seconds", "status_id", "raw", "conditioned", "latched"])
        status, _, body = http(self.port, "/modules/inst0/record.vcd")
        self.assertEqual(status, 200)
        self.assertIn(b"$timescale", body)


class OptionsTest(unittest.TestCase):
    def run_gateway(self, *args):
        env = dict(os.environ, KXCMP_VISA_LIBRARY=KXSIM_VISA)
        return subprocess.run([KXGATEWAY, "--no-portmap", *args], env=env, capture_output=True, text=True, timeout=30)

    def test_password_file_must_hold_a_password(self):
        chassis = ServedChassis("default.chassis")
        try:
            empty = os.path.join(chassis.dir, "empty")
            open(empty, "w").close()
            for path, reason in ((empty, "no password"), (os.path.join(chassis.dir, "missing"), "cannot read")):
                with self.subTest(reason=reason):
                    r = self.run_gateway("--http-port", "0", "--http-password-file", path)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(reason, r.stderr)
        finally:
            chassis.stop()

    def test_read_only_and_allow(self):
        chassis = ServedChassis("default.chassis")
        try:
            with chassis.gateway() as gw:
                self.assertIn("read-only", gw.wait_log("web pages at"))
                status, _, body = http(gw.http_port, "/api/sign-in", form(password=""))
                self.assertEqual(status, 403)
                status, _, body = http(gw.http_port, "/modules/inst0/write", form(action="reset"))
                self.assertEqual(status, 403)
                self.assertIn(b"read-only", body)
            # A loopback network that leaves the client (127.0.0.1) out.
            with chassis.gateway("--allow", "127.0.0.2/32") as gw:
                with self.assertRaises(OSError):
                    http(gw.http_port, "/")
                gw.wait_log("refused web connection from 127.0.0.1")
        finally:
            chassis.stop()


class BrowserTest(unittest.TestCase):
    """The live panel in chromium on the demonstration chassis, whose inputs
    keep interrupting."""

    def setUp(self):
        self.driver = browser()
        if self.driver is None:
            self.skipTest("chromium and chromium-driver are not installed (scripts/deps.sh tests)")
        self.chassis = ServedChassis("demo.chassis")
        self.gw = self.chassis.gateway(password=PASSWORD)

    def tearDown(self):
        quit_browser(self.driver)
        if self.gw is not None:
            self.gw.check_stop()
        self.chassis.stop()

    def panel(self, key):
        return self.driver.execute_script(f"return window.kxPanel && window.kxPanel.{key};")

    def body_class(self):
        return self.driver.find_element("tag name", "body").get_attribute("class")

    def test_live_values_and_reconnection(self):
        d = self.driver
        d.get(f"http://127.0.0.1:{self.gw.http_port}/modules/inst0")
        wait_for(lambda: "live" in self.body_class(), 10, "the stream")
        first = int(wait_for(lambda: int(d.find_element("id", "count").text or 0) > 0 and
                             d.find_element("id", "count").text, 20, "a first interrupt"))
        wait_for(lambda: int(d.find_element("id", "count").text) >= first + 5, 20, "more interrupts")
        # The page keeps every interrupt the stream sent, numbered without gaps.
        record = self.panel("record")
        self.assertEqual([e[0] for e in record], list(range(record[0][0], record[0][0] + len(record))))
        self.assertEqual(self.panel("missed"), 0)
        self.assertEqual(d.find_element("id", "idn").text.split(",")[1], "KX720")
        leds = d.find_elements("css selector", "#channel-table .led.cond")
        wait_for(lambda: any("on" in led.get_attribute("class") for led in leds), 20, "a lit LED")
        self.assertEqual(console_errors(d), [])

        port = self.gw.http_port
        self.gw.check_stop()
        self.gw = None
        wait_for(lambda: "lost" in self.body_class(), 10, "the lost connection shown")
        self.assertIn("lost", d.find_element("id", "link").text)
        self.assertEqual(d.execute_script("return getComputedStyle(document.querySelector('main')).filter;"),
                         "grayscale(1)")
        self.gw = self.chassis.gateway(password=PASSWORD, http_port=port)
        wait_for(lambda: "live" in self.body_class(), 15, "the page reconnected")
        self.assertEqual(d.find_element("id", "link").text, "Live")

    def test_welcome_page_links_to_the_panel(self):
        d = self.driver
        d.get(f"http://127.0.0.1:{self.gw.http_port}/")
        self.assertIn("KX720", d.find_element("css selector", "#module-inst0 .idn-model").text)
        d.find_element("css selector", "#module-inst0 a.button").click()
        wait_for(lambda: "live" in self.body_class(), 10, "the panel")
        self.assertEqual(console_errors(d), [])


class BrowserWriteTest(unittest.TestCase):
    """Settings made in the page and by kxcmp on a quiet served chassis."""

    def setUp(self):
        self.driver = browser()
        if self.driver is None:
            self.skipTest("chromium and chromium-driver are not installed (scripts/deps.sh tests)")
        self.chassis = ServedChassis("default.chassis")

    def tearDown(self):
        quit_browser(self.driver)
        self.chassis.stop()

    def open(self, gw):
        d = self.driver
        d.get(f"http://127.0.0.1:{gw.http_port}/modules/inst0")
        wait_for(lambda: "live" in d.find_element("tag name", "body").get_attribute("class"), 10, "the stream")
        wait_for(lambda: d.find_element("id", "access-text").text.strip(), 10, "the access note")
        return d

    def row(self, channel):
        return self.driver.find_element("id", f"ch{channel}")

    def test_page_and_kxcmp_see_each_other(self):
        with self.chassis.gateway(password=PASSWORD) as gw:
            d = self.open(gw)
            self.assertEqual(console_errors(d), [])
            self.assertTrue(self.row(3).find_element("css selector", ".apply").get_attribute("disabled"))
            d.find_element("id", "password").send_keys("not it")
            d.find_element("css selector", "#sign-in button").click()
            wait_for(lambda: "refused" in d.find_element("id", "message").text, 10, "the refusal")
            d.find_element("id", "password").send_keys(PASSWORD)
            d.find_element("css selector", "#sign-in button").click()
            wait_for(lambda: "Signed in" in d.find_element("id", "access-text").text, 10, "the sign-in")

            row = self.row(3)
            row.find_element("css selector", ".enabled").click()
            threshold = row.find_element("css selector", ".threshold")
            threshold.clear()
            threshold.send_keys("2.48")
            row.find_element("css selector", ".polarity option[value='0']").click()
            row.find_element("css selector", ".range option[value='1']").click()
            row.find_element("css selector", ".apply").click()
            wait_for(lambda: "Channel 3: done" in d.find_element("id", "message").text, 15, "the write")
            self.assertEqual(channel_line(self.chassis, "VXI0::24::INSTR", 3), ["1", "2.480000", "inv", "100"])

            self.chassis.kxcmp("channels", "VXI0::24::INSTR", "set", "5", "--threshold", "-1.6", "--enable", "1")
            d.find_element("id", "read-back").click()
            row5 = self.row(5)
            wait_for(lambda: row5.find_element("css selector", ".threshold").get_attribute("value") == "-1.60",
                     15, "kxcmp's threshold in the page")
            self.assertTrue(row5.find_element("css selector", ".enabled").is_selected())
            # The refused sign-in is the one error the browser logs.
            errors = console_errors(d)
            self.assertEqual(len(errors), 1, errors)
            self.assertIn("/api/sign-in", errors[0]["message"])
            self.assertIn("403", errors[0]["message"])

    def test_read_only_page(self):
        with self.chassis.gateway() as gw:
            d = self.open(gw)
            self.assertIn("Read-only", d.find_element("id", "access-text").text)
            self.assertFalse(d.find_element("id", "sign-in").is_displayed())
            buttons = d.find_elements("css selector", "button.write")
            self.assertTrue(buttons and all(b.get_attribute("disabled") for b in buttons))
            # A write sent anyway, from the page itself, is refused.
            status = d.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "fetch('/modules/inst0/write', {method: 'POST', body: new URLSearchParams({action: 'reset'})})"
                ".then(r => done(r.status));")
            self.assertEqual(status, 403)
            gw.wait_log("web write to inst0 from 127.0.0.1:\\d+ refused \\(read-only")
            # Identify changes nothing on the module: a viewer may use it, and
            # the welcome page shows it.
            d.find_element("id", "identify").click()
            wait_for(lambda: "identify" in d.find_element("tag name", "body").get_attribute("class").split(),
                     10, "the identify indication")
            self.assertEqual(d.find_element("id", "identify").text, "Stop identifying")
            d.get(f"http://127.0.0.1:{gw.http_port}/")
            d.find_element("css selector", "#module-inst0 button[type=submit]").click()
            wait_for(lambda: "Identify" == d.find_element("css selector", "#module-inst0 button[type=submit]").text,
                     10, "identify off from the welcome page")


if __name__ == "__main__":
    unittest.main(verbosity=2)
