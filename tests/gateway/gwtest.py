"""Starts and stops kxgateway on the simulated chassis for the gateway tests.

The paths come from the environment CTest sets: KXGATEWAY (the program),
KXSIM_VISA (the simulator library), VXI11_PROBE (the C client)."""
import os
import re
import subprocess
import threading
import time

KXGATEWAY = os.environ.get("KXGATEWAY", "kxgateway")
KXSIM_VISA = os.environ.get("KXSIM_VISA", "libkxsim_visa.so")
VXI11_PROBE = os.environ.get("VXI11_PROBE", "vxi11_probe")


def end_process(proc, grace=15):
    """Ends a process the tests started: SIGTERM, then SIGKILL after grace
    seconds; waits for it either way."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Gateway:
    def __init__(self, *args, portmap=False, http=False, env=None, wrap=(), own_defaults=False):
        """wrap: a command the gateway runs under (ip netns exec NAME);
        own_defaults: the program's default ports and mDNS, not the tests';
        http: the web pages on a port the kernel picks, unless args name one."""
        environment = dict(os.environ, KXCMP_VISA_LIBRARY=KXSIM_VISA)
        environment.pop("KXSIM_CHASSIS", None)
        environment.update(env or {})
        # The well-known ports and the host's mDNS stay out of a test's way
        # unless it asks for them.
        defaults = []
        if own_defaults:
            pass
        elif "--socket-port" not in args:
            defaults.append("--no-socket-port")
        if not own_defaults and "--hislip-port" not in args and "--no-hislip" not in args:
            defaults += ["--hislip-port", "0"]
        if not own_defaults and "--mdns" not in args:
            defaults.append("--no-mdns")
        if not http and "--http-port" not in args:
            defaults.append("--no-http")
        elif http and "--http-port" not in args and not own_defaults:
            defaults += ["--http-port", "0"]
        args = [a for a in args if a != "--mdns"]
        command = [*wrap, KXGATEWAY, *defaults, *args] + ([] if portmap else ["--no-portmap"])
        self.proc = subprocess.Popen(command, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                                     env=environment)
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        line = self.wait_log(r"listening on", 15)
        m = re.search(r"core channel port (\d+), abort channel port (\d+), raw SCPI port (\w+), HiSLIP port (\w+)",
                      line)
        self.core_port = int(m.group(1))
        self.abort_port = int(m.group(2))
        self.raw_port = int(m.group(3)) if m.group(3) != "off" else None
        self.hislip_port = int(m.group(4)) if m.group(4) != "off" else None
        self.http_port = None
        if http:
            m = re.search(r"web pages at http://[^:]+:(\d+)/", self.wait_log(r"web pages at", 15))
            self.http_port = int(m.group(1))

    def _read(self):
        for line in self.proc.stderr:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self.lines.append(None)  # end of output
            self._cond.notify_all()

    def wait_log(self, pattern, timeout=10, start=0):
        """The first log line from index `start` on that matches pattern."""
        deadline = time.monotonic() + timeout
        with self._cond:
            index = start
            while True:
                while index < len(self.lines):
                    line = self.lines[index]
                    if line is None:
                        raise AssertionError("kxgateway ended; log:\n" + "\n".join(self.log()))
                    if re.search(pattern, line):
                        return line
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no log line matching {pattern!r}; log:\n" + "\n".join(self.log()))
                self._cond.wait(left)

    def wait_count(self, pattern, count, timeout=10):
        """The log lines that match pattern, once there are at least count of
        them: lines the gateway writes after a client ends may come a moment
        later, so a count waits for its number rather than taking one look."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                matching = [line for line in self.lines if line is not None and re.search(pattern, line)]
                if len(matching) >= count:
                    return matching
                left = deadline - time.monotonic()
                if left <= 0 or (self.lines and self.lines[-1] is None):
                    raise AssertionError(f"{len(matching)} log lines matching {pattern!r}, not {count}; log:\n"
                                         + "\n".join(self.log()))
                self._cond.wait(left)

    def log(self):
        with self._cond:
            return [line for line in self.lines if line is not None]

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        end_process(self.proc)
        self._reader.join(5)
        self.proc.stderr.close()
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.check_stop()

    def check_stop(self):
        """Stops the gateway; it must end cleanly (status 0: no crash, and
        under the sanitizers no leak) and unregister."""
        status = self.stop()
        if status != 0:
            raise AssertionError(f"kxgateway ended with {status}; log:\n" + "\n".join(self.log()[-40:]))
