"""Programs sharing one module on a served chassis: kxcmp commands and
Python sessions in several processes at once, each taking the module's VISA
lock for its exchanges. Every result is checked, and the module's error
queue must stay empty: an exchange that fell into another program's would
leave "Query INTERRUPTED" or "Query UNTERMINATED" there.

Each test starts a `kxsim serve` of its own. KX_SHARING_SECONDS sets how long
each mixed-load run lasts (default 2 s)."""

import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, Iterator, List, Sequence

import pytest

TOOL = os.environ["KX_TOOL"]
KXSIM = os.environ["KX_KXSIM"]
KX720 = "VXI0::24::INSTR"
CHASSIS = "interface VXI 0\nkx720 la 24 slot 3\n"
SECONDS = float(os.environ.get("KX_SHARING_SECONDS", "2"))
# Thresholds the module stores as given (steps of 10 V / 256 and the like
# round others), one set per writer.
THRESHOLDS = ("0", "2.5", "-5", "7.5")
WAIT = 10.0  # every wait of these tests for a condition gives up after this


class Served:
    """A `kxsim serve` of the test's own, and the environment of its clients."""

    def __init__(self, directory: Path) -> None:
        chassis = directory / "sharing.chassis"
        chassis.write_text(CHASSIS)
        self.socket = str(directory / "kxsim.sock")
        self.env = dict(os.environ, KXSIM_SERVER=self.socket)
        self.process = subprocess.Popen([KXSIM, "serve", str(chassis), "--socket", self.socket],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
        deadline = time.monotonic() + WAIT
        while self.tool("status", KX720).returncode != 0:
            assert self.process.poll() is None, "kxsim serve ended: %s" % self.process.stderr.read()
            assert time.monotonic() < deadline, "kxsim serve did not come up"
            time.sleep(0.02)

    def tool(self, *args: str) -> "subprocess.CompletedProcess[str]":
        return subprocess.run([TOOL, *args], capture_output=True, text=True, env=self.env, timeout=60)

    def python(self, script: str, *args: str) -> "subprocess.Popen[str]":
        return subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=self.env)

    def stop(self) -> None:
        subprocess.run([KXSIM, "stop", "--socket", self.socket], capture_output=True, env=self.env, timeout=30)
        try:
            self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def served(tmp_path: Path) -> Iterator[Served]:
    server = Served(tmp_path)
    yield server
    server.stop()


def error_queue(served: Served) -> List[str]:
    result = served.tool("status", KX720, "--no-header")
    assert result.returncode == 0, result.stderr
    return [line for line in result.stdout.splitlines() if line.startswith("error")]


def calibrate(served: Served) -> Dict[str, str]:
    """What the module reads back for each threshold, set alone."""
    stored = {}
    for value in THRESHOLDS:
        result = served.tool("channels", KX720, "set", "16", "--threshold", value, "--no-header")
        assert result.returncode == 0, result.stderr
        stored[value] = result.stdout.split("\t")[2]
    return stored


# A Python program on the module: a block under one lock that configures
# its channel and reads it back, then single calls, until the deadline.
PYTHON_WORKER = r'''
import sys, time, kxcmp
channel, seconds = int(sys.argv[1]), float(sys.argv[2])
values = [float(v) for v in sys.argv[3:]]
runs = 0
with kxcmp.open("VXI0::24::INSTR", lock_timeout=10000) as kx:
    expected = {}
    for v in values:
        kx.configure(channel, threshold=v)
        expected[v] = kx.channels[channel].threshold
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        v = values[runs % len(values)]
        with kx.lock():
            kx.configure(channel, threshold=v)
            got = kx.channels[channel].threshold
        if got != expected[v]:
            sys.exit("channel %d: threshold %r read back after %r was set" % (channel, got, expected[v]))
        readout = kx.read()
        status = kx.status()
        if status.esr & 0x3C:
            sys.exit("event status 0x%02X: %s" % (status.esr, kx.errors()))
        runs += 1
print("runs", runs)
'''


def tool_worker(served: Served, kind: str, channel: int, stored: Dict[str, str], deadline: float,
                failures: List[str], counts: Dict[str, int]) -> None:
    runs = 0
    while time.monotonic() < deadline:
        value = THRESHOLDS[runs % len(THRESHOLDS)]
        if kind == "set":
            result = served.tool("--lock-timeout", "10000", "channels", KX720, "set", str(channel), "--threshold",
                                 value, "--no-header")
            fields = result.stdout.rstrip("\n").split("\t")
            good = result.returncode == 0 and fields[:1] == [str(channel)] and fields[2:3] == [stored[value]]
        elif kind == "read":
            result = served.tool("--lock-timeout", "10000", "read", KX720, "--no-header")
            good = result.returncode == 0 and re.fullmatch(
                r"raw\t0x[0-9A-F]{4}\t[01]{16}\nconditioned\t0x[0-9A-F]{4}\t[01]{16}\n"
                r"latched\t0x[0-9A-F]{4}\t[01]{16}\n", result.stdout) is not None
        else:
            result = served.tool("--lock-timeout", "10000", "status", KX720, "--no-header")
            good = (result.returncode == 0 and "esr\t0x00\t0" in result.stdout
                    and "error" not in result.stdout)
        if not good:
            failures.append("%s: exit %d\n%s%s" % (kind, result.returncode, result.stdout, result.stderr))
            return
        runs += 1
    counts[kind + str(channel)] = runs


def mixed_load(served: Served, kinds: Sequence[str]) -> None:
    stored = calibrate(served)
    deadline = time.monotonic() + SECONDS
    failures: List[str] = []
    counts: Dict[str, int] = {}
    pythons = []
    threads = []
    for n, kind in enumerate(kinds):
        channel = n + 1
        if kind == "python":
            pythons.append(served.python(PYTHON_WORKER, str(channel), str(SECONDS), *THRESHOLDS))
        else:
            thread = threading.Thread(target=tool_worker,
                                      args=(served, kind, channel, stored, deadline, failures, counts))
            thread.start()
            threads.append(thread)
    for thread in threads:
        thread.join()
    for process in pythons:
        out, err = process.communicate(timeout=60 + SECONDS)
        if process.returncode != 0 or not out.startswith("runs "):
            failures.append("python: exit %d\n%s%s" % (process.returncode, out, err))
        elif int(out.split()[1]) == 0:
            failures.append("python: no run in %g s" % SECONDS)
    assert failures == []
    assert all(runs > 0 for runs in counts.values()), counts
    assert error_queue(served) == []


def test_two_programs_share_a_module(served: Served) -> None:
    mixed_load(served, ("set", "read"))


def test_eight_programs_share_a_module(served: Served) -> None:
    mixed_load(served, ("set", "read", "status", "python", "set", "read", "python", "status"))


HOLDER = r'''
import sys, time, kxcmp
kx = kxcmp.open("VXI0::24::INSTR")
with kx.lock():
    kx.read()
    print("held", flush=True)
    time.sleep(120)
'''


def start_holder(served: Served) -> "subprocess.Popen[str]":
    holder = served.python(HOLDER)
    assert holder.stdout is not None
    assert holder.stdout.readline() == "held\n", holder.stderr.read() if holder.stderr else ""
    return holder


def test_a_refused_lock_names_the_holder(served: Served) -> None:
    holder = start_holder(served)
    try:
        expected = "kxcmp: %s is in use by python3 (pid %d); no lock within 200 ms\n" % (KX720, holder.pid)
        for command in (("read", KX720), ("status", KX720), ("channels", KX720, "set", "1", "--threshold", "1"),
                        ("query", KX720, "*IDN?"), ("shell", KX720)):
            result = served.tool("--lock-timeout", "200", *command)
            assert (result.returncode, result.stderr, result.stdout) == (1, expected, ""), command
        # The Python package's refusal names it too.
        probe = served.python(
            "import kxcmp\n"
            "try:\n"
            "    kxcmp.open('VXI0::24::INSTR', lock_timeout=200)\n"
            "except kxcmp.LockRefused as e:\n"
            "    print(e.holders, e.timeout, isinstance(e, kxcmp.Error))\n")
        out, err = probe.communicate(timeout=60)
        assert out == "python3 (pid %d) 200.0 True\n" % holder.pid, err
    finally:
        holder.kill()
        holder.wait()


def test_a_killed_holder_frees_the_module_within_a_second(served: Served) -> None:
    holder = start_holder(served)
    holder.send_signal(signal.SIGKILL)
    holder.wait()
    result = served.tool("--lock-timeout", "1000", "read", KX720)
    assert result.returncode == 0, result.stderr
    assert error_queue(served) == []


def test_a_lock_of_zero_ms_is_refused_at_once_while_held_and_granted_when_free(served: Served) -> None:
    result = served.tool("--lock-timeout", "0", "read", KX720)
    assert result.returncode == 0, result.stderr
    holder = start_holder(served)
    try:
        result = served.tool("--lock-timeout", "0", "read", KX720)
        assert result.returncode == 1
        assert "is in use by python3 (pid %d); no lock within 0 ms" % holder.pid in result.stderr
    finally:
        holder.kill()
        holder.wait()
