"""What the web panel's tests share: a served chassis (kxsim serve on a
socket of the test's own), a gateway with its web pages on a port the kernel
picks, kxcmp as a client of the same chassis, and Debian's chromium driven
through chromedriver by python3-selenium (never a downloaded browser).

Paths come from the environment CTest sets: KXGATEWAY, KXSIM_VISA, KXSIM
(the server program), KXCMP (the tool), CHROMEDRIVER and CHROMIUM."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from gwtest import KXSIM_VISA, Gateway, end_process

KXSIM = os.environ.get("KXSIM", "kxsim")
KXCMP = os.environ.get("KXCMP", "kxcmp")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")
CHASSIS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "chassis")


def wait_for(condition, timeout=10, what="the condition"):
    """condition()'s first true value, polled until the deadline; an element
    the page does not hold yet counts as false."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception as e:  # an element not there yet, or replaced by a navigation
            # A navigation under way can also surface as chromedriver's
            # "Node with given id does not belong to the document".
            stale = type(e).__name__ in ("NoSuchElementException", "StaleElementReferenceException") or (
                type(e).__name__ == "WebDriverException" and "does not belong to the document" in str(e))
            if not stale:
                raise
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


class ServedChassis:
    """kxsim serve on a socket in a directory of its own."""

    def __init__(self, chassis):
        self.dir = tempfile.mkdtemp(prefix="kxweb-")
        self.socket = os.path.join(self.dir, "chassis.sock")
        self.env = dict(os.environ, KXCMP_VISA_LIBRARY=KXSIM_VISA, KXSIM_SERVER=self.socket)
        self.env.pop("KXSIM_CHASSIS", None)
        self.log = open(os.path.join(self.dir, "serve.log"), "w")
        self.proc = subprocess.Popen([KXSIM, "serve", os.path.join(CHASSIS, chassis), "--socket", self.socket],
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, env=self.env)
        wait_for(lambda: self.proc.poll() is not None or subprocess.run(
            [KXSIM, "status", "--socket", self.socket], env=self.env, capture_output=True).returncode == 0,
            15, "kxsim serve")
        assert self.proc.poll() is None, open(self.log.name).read()

    def kxcmp(self, *args):
        env = dict(self.env)
        if os.environ.get("KXCMP_PRELOAD"):  # a sanitized kxcmp needs libtirpc from the start
            env["LD_PRELOAD"] = os.environ["KXCMP_PRELOAD"]
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        r = subprocess.run([KXCMP, *args], env=env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, f"kxcmp {' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}"
        return r.stdout

    def gateway(self, *args, password=None, http_port=0):
        extra = ["--http-port", str(http_port)]
        if password is not None:
            path = os.path.join(self.dir, "password")
            with open(path, "w") as f:
                f.write(password + "\n")
            os.chmod(path, 0o600)
            extra += ["--http-password-file", path]
        gw = Gateway(*args, *extra, http=True, env={"KXSIM_SERVER": self.socket})
        # Each module's panel has read it back: from here on the gateway
        # sends nothing to a quiet module unless asked.
        for line in gw.log():
            m = re.search(r"live panel of (inst\d+)", line)
            if m:
                gw.wait_log(rf"web panel {m.group(1)}: ready", 15)
        return gw

    def stop(self):
        end_process(self.proc)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def http(port, path, data=None, headers=None, method=None):
    """(status, headers, body) of one request to the gateway."""
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, headers=headers or {},
                                     method=method)
    try:
        with urllib.request.urlopen(request, timeout=15) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def browser():
    """A headless chromium of Debian's with a profile of its own; None (the
    test skips) when chromium or its driver is not installed."""
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)):
        return None
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="kxweb-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--window-size=1280,1000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium refuses to run as root with its sandbox
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.kx_profile = profile
    return driver


def quit_browser(driver):
    driver.quit()
    shutil.rmtree(driver.kx_profile, ignore_errors=True)


def console_errors(driver):
    return [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
