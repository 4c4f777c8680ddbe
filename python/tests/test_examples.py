"""The scripts of python/examples and the README's example, run as written
on the simulated chassis in real time, each in a fresh interpreter."""

import ast
import re

from conftest import CHASSIS, PYTHON_DIR, SOURCE, run_python

EXAMPLES = PYTHON_DIR / "examples"
DEMO = {"KXSIM_CHASSIS": str(CHASSIS / "demo.chassis")}


def test_scan_and_read() -> None:
    done = run_python([str(EXAMPLES / "scan_and_read.py")], DEMO)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "VXI0::24::INSTR  slot 3  logical address 24"
    assert lines[1] == "driver 1.3, firmware 2.10"
    assert [line.split()[0] for line in lines[2:]] == ["raw", "conditioned", "latched"]
    # Channels 1 to 8 are enabled on the demonstration chassis, the others masked.
    assert all(re.fullmatch(r"[1.]{8}\.{8}", line.split()[2]) for line in lines[3:])


def test_configure_and_verify() -> None:
    done = run_python([str(EXAMPLES / "configure_and_verify.py")])
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.count(" ok\n") == 7 and done.stdout.endswith("all settings verified\n")


def test_count_interrupts_for_ten_seconds() -> None:
    done = run_python([str(EXAMPLES / "count_interrupts.py")], DEMO, timeout=60)
    assert done.returncode == 0, done.stderr
    summary = done.stdout.splitlines()[-1]
    count = int(summary.split()[0])
    # Square waves of 2 s and 0.5 s on channels 1 to 8 alone give 24 edges
    # that turn a channel on in ten seconds, the faster ones more.
    assert count >= 20 and summary == "%d interrupts in 10 s" % count
    assert len(done.stdout.splitlines()) == count + 1


def test_the_readme_example() -> None:
    readme = (SOURCE / "README.md").read_text()
    section = readme[readme.index("## From Python"):]
    code = re.search(r"```python\n(.*?)```", section, re.S)
    assert code is not None
    assert len(code.group(1).splitlines()) == 5
    done = run_python(["-c", code.group(1)], DEMO)
    assert done.returncode == 0, done.stderr
    bits = ast.literal_eval(done.stdout)
    assert len(bits) == 16 and all(isinstance(bit, bool) for bit in bits)
