"""mDNS/DNS-SD: the gateway's services published through a real Avahi
daemon, browsed with avahi-browse and lxi discover -m, each device's
instance reaching the device it names. The daemon, its own D-Bus and the
network (a veth pair) live in a network namespace the test makes (ip netns)
with a mount namespace of its own for the daemon's run directory; nothing
touches the host's network or bus."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from gwtest import Gateway

HERE = os.path.dirname(os.path.abspath(__file__))
ADDRESS = "10.77.0.1"

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=kxm0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
[rlimits]
"""


def unescape(name):
    """avahi-browse -p writes some characters as \\DDD (decimal)."""
    return re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), name)


class Inner(unittest.TestCase):
    """Runs inside the namespaces (see MdnsTest)."""

    def setUp(self):
        self.work = os.environ["KX_MDNS_WORK"]
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.work}/bus")
        os.makedirs("/run/avahi-daemon", exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/avahi-daemon"], check=True)
        # IPv4 only: a link-local IPv6 address comes up on the veth once its
        # duplicate address detection ends, and Avahi would then resolve an
        # instance to it, which no socket can reach without a scope.
        for knob in ("all", "default"):
            with open(f"/proc/sys/net/ipv6/conf/{knob}/disable_ipv6", "w") as f:
                f.write("1")
        for command in (["ip", "link", "set", "lo", "up"], ["ip", "link", "add", "kxm0", "type", "veth", "peer", "name",
                                                            "kxm1"],
                        ["ip", "addr", "add", f"{ADDRESS}/24", "dev", "kxm0"], ["ip", "link", "set", "kxm0", "up"],
                        ["ip", "link", "set", "kxm1", "up"]):
            subprocess.run(command, check=True)

    def start(self, command, ready, env=None):
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env=env or self.env)
        self.addCleanup(self.stop, proc)
        deadline = time.monotonic() + 30
        for line in proc.stdout:
            if re.search(ready, line):
                return proc
            self.assertLess(time.monotonic(), deadline, f"{command[0]} not ready")
        self.fail(f"{command[0]} ended before it was ready")

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        proc.stdout.close()

    def browse(self, predicate, what):
        """avahi-browse's resolved services (type -> {name: (port, txt)}),
        again until predicate holds."""
        deadline = time.monotonic() + 30
        while True:
            out = subprocess.run(["avahi-browse", "-a", "-r", "-t", "-p"], capture_output=True, text=True,
                                 env=self.env, timeout=60).stdout
            found = {}
            for line in out.splitlines():
                f = line.split(";")
                if f[0] == "=" and len(f) >= 10:
                    txt = dict(t.strip('"').split("=", 1) for t in re.findall(r'"[^"]*"', f[9]) if "=" in t)
                    found.setdefault(f[4], {})[unescape(f[3])] = (int(f[8]), txt, f[7])
            if predicate(found):
                return found
            self.assertLess(time.monotonic(), deadline, f"{what}: {found}")
            time.sleep(0.2)

    def test_published_browsed_and_withdrawn(self):
        with open(f"{self.work}/bus.conf", "w") as f:
            f.write(BUS_CONF.format(socket=f"{self.work}/bus"))
        with open(f"{self.work}/avahi.conf", "w") as f:
            f.write(AVAHI_CONF)
        # Without a daemon: one line, and the gateway serves on.
        with Gateway("--mdns", "--listen", ADDRESS, env=self.env) as gw:
            gw.wait_log(r"mDNS: no Avahi daemon to publish through")
        self.start(["dbus-daemon", f"--config-file={self.work}/bus.conf", "--nofork", "--print-address=1"], "unix:")
        self.start(["avahi-daemon", "-f", f"{self.work}/avahi.conf", "--no-drop-root", "--no-chroot", "--no-rlimits",
                    "--no-proc-title"], r"Server startup complete")
        # On the loopback only: nothing is published.
        with Gateway("--mdns", env=self.env) as gw:
            gw.wait_log(r"mDNS: nothing published: listening on the loopback only")

        with Gateway("--mdns", "--listen", ADDRESS, "--socket-port", "0", http=True, env=self.env) as gw:
            gw.wait_log(r"mDNS: \d+ services published as host")
            found = self.browse(lambda f: len(f.get("_hislip._tcp", {})) >= 5 and "_scpi-raw._tcp" in f
                                and "_lxi._tcp" in f, "the gateway's services")
            # The LXI service names the web pages' port.
            (lxi_port, lxi_txt, _), = found["_lxi._tcp"].values()
            self.assertEqual((lxi_port, lxi_txt["Model"]), (gw.http_port, "KX720"))
            hislip = found["_hislip._tcp"]
            host = re.search(r" on (\S+)$", next(iter(hislip))).group(1)
            for title, serial in (("KX720 0720024 (VXI0::24)", "0720024"), ("KX720 0720040 (VXI0::40)", "0720040")):
                port, txt, address = hislip[f"{title} on {host}"]
                self.assertEqual(port, gw.hislip_port)
                self.assertEqual(txt["SerialNumber"], serial)
                self.assertEqual((txt["txtvers"], txt["Model"]), ("1", "KX720"))
                self.assertEqual(address, ADDRESS)
            # Every instance's sub-address reaches the device it names.
            sys.path.insert(0, HERE)
            from hislip_client import Session
            for name, (port, txt, address) in hislip.items():
                if "SubAddress" not in txt:
                    continue
                with self.subTest(instance=name):
                    self.assertEqual(address, ADDRESS)
                    with Session(port, txt["SubAddress"], host=address) as s:
                        idn = s.query("*IDN?")
                    self.assertIn(txt["SerialNumber"], idn)
                    self.assertTrue(name.startswith(txt["Model"]), (name, idn))
            raw_name, (raw_port, raw_txt, _) = next(iter(found["_scpi-raw._tcp"].items()))
            self.assertEqual((raw_name, raw_port), (f"KX720 0720024 (VXI0::24) on {host}", gw.raw_port))
            # lxi-tools' mDNS discovery sees them as well.
            lxi = subprocess.run(["lxi", "discover", "-m", "-t", "3"], capture_output=True, text=True, env=self.env,
                                 timeout=60)
            self.assertIn("KX720 0720024 (VXI0::24)", lxi.stdout + lxi.stderr)
            self.assertIn(str(gw.hislip_port), lxi.stdout)
        # Stopped: withdrawn.
        self.browse(lambda f: not any("KX720" in n for n in f.get("_hislip._tcp", {})), "the services withdrawn")


class MdnsTest(unittest.TestCase):
    def test_in_namespaces(self):
        if os.geteuid() != 0:
            self.skipTest("network namespaces need root")
        for tool in ("ip", "unshare", "avahi-daemon", "avahi-browse", "dbus-daemon", "lxi"):
            self.assertIsNotNone(shutil.which(tool), f"{tool} is not installed (scripts/deps.sh installs it)")
        ns = f"kxgw-mdns-{os.getpid()}"
        subprocess.run(["ip", "netns", "add", ns], check=True)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", ns], check=False)
        work = tempfile.mkdtemp(prefix="kxgw-mdns-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        r = subprocess.run(["ip", "netns", "exec", ns, "unshare", "--mount", "--propagation", "private",
                            sys.executable, os.path.abspath(__file__), "Inner"],
                           env=dict(os.environ, KX_MDNS_WORK=work), capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr[-6000:])
        self.assertIn("Ran 1 test", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv if len(sys.argv) > 1 else [sys.argv[0], "MdnsTest"], verbosity=2)
