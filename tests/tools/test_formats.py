"""kxcmp's output in each format, parsed back with Python's own csv and json
modules and compared with what the driver reads from a module in the same
state: this process's simulated chassis, started from the same chassis file
as every kxcmp process (each starts from power-on).

CTest sets KX_TOOL (the kxcmp program), KX_TEST_VISA_LIBRARY (the simulator
that sends the Status/IDs of KXTEST_SIGNALS), KXCMP_LIBRARY and
KXCMP_VISA_LIBRARY (the driver and the simulator, for the package kxcmp)."""

import csv
import io
import json
import os
import subprocess
import tempfile
from pathlib import Path
from typing import Any, Dict, List

import pytest

# Module 24: channels 1 to 3 and 9 enabled, inputs 1 and 2 high, each
# setting moved off its power-on value somewhere; module 40: an error in its
# queue; module 48: each module-wide setting off its power-on value.
CHASSIS = """\
interface VXI 0
kx720 la 24 slot 3 pseudo 1
input all constant -5
input 1 constant 5
input 2 constant 5
setup INHOUSE:REG_ENABLE 1
setup INP:MASK 1, (@1:3)
setup INP:MASK 1, (@9)
setup INP:OFFS 2.48, (@2)
setup INP:POL INV, (@3)
setup INP:RANG 100, (@9)
device la 32 slot 4 manf 0xF0B model 0x120
kx720 la 40 slot 6
setup BOGUS:HEADER 1
kx720 la 48 slot 7 pseudo 1
setup INP:DEB 0.001
setup OUTP:POL:EXT:INT INV
setup INHOUSE:REG_ENABLE 1
setup INHOUSE:REGINT 0
setup INHOUSE:CLEAR_LATCH 1
setup *SRE 33
setup *ESE 60
setup STAT:OPER:ENAB 255
"""
KX720 = "VXI0::24::INSTR"
SECOND = "VXI0::40::INSTR"
THIRD = "VXI0::48::INSTR"
FORMATS = ["tsv", "csv", "json"]

_chassis_dir = tempfile.TemporaryDirectory()
CHASSIS_FILE = Path(_chassis_dir.name) / "formats.chassis"
CHASSIS_FILE.write_text(CHASSIS)
# Before the package loads the driver, which loads the simulator.
os.environ["KXSIM_CHASSIS"] = str(CHASSIS_FILE)
os.environ.pop("KXSIM_SERVER", None)

import kxcmp  # noqa: E402


def run(args: List[str], visa: str = "", **env: str) -> str:
    environment = dict(os.environ, KXCMP_VISA_LIBRARY=visa or os.environ["KXCMP_VISA_LIBRARY"], **env)
    done = subprocess.run([os.environ["KX_TOOL"], *args], env=environment, capture_output=True, timeout=60,
                          check=False)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode("utf-8")


def table(text: str, fmt: str, columns: List[str]) -> List[Dict[str, Any]]:
    """The rows of a run's output as dicts, each format by its own reader:
    TSV split at tabs, CSV by the csv module, JSON by the json module (the
    caller picks the array out of the object)."""
    if fmt == "json":
        raise AssertionError("JSON is read by the caller")
    if fmt == "csv":
        rows = list(csv.reader(io.StringIO(text, newline="")))
    else:
        rows = [line.split("\t") for line in text.splitlines()]
    assert rows[0] == columns
    return [dict(zip(columns, row)) for row in rows[1:]]


def records(text: str, fmt: str, columns: List[str], member: str) -> List[Dict[str, Any]]:
    if fmt == "json":
        lines = text.splitlines()
        assert len(lines) == 1, "one object per run, on one line"
        found = json.loads(lines[0])[member]
        for row in found:
            assert list(row) == columns
        return found
    return table(text, fmt, columns)


def number(value: Any) -> int:
    """A number as JSON gives it, or its text in TSV and CSV (decimal or 0x)."""
    return value if isinstance(value, int) else int(value, 0)


@pytest.fixture(scope="module")
def kx():
    with kxcmp.open(KX720) as instrument:
        yield instrument


@pytest.mark.parametrize("fmt", FORMATS)
def test_scan(fmt: str) -> None:
    columns = ["resource", "slot", "logical_address"]
    rows = records(run(["scan", "--format", fmt]), fmt, columns, "modules")
    expected = [(m.resource, m.slot, m.logical_address) for m in kxcmp.scan()]
    assert [(r["resource"], number(r["slot"]), number(r["logical_address"])) for r in rows] == expected
    assert len(expected) == 3


@pytest.mark.parametrize("fmt", FORMATS)
def test_channels(fmt: str, kx: kxcmp.KX720) -> None:
    columns = ["channel", "enable", "threshold", "polarity", "range"]
    rows = records(run(["channels", KX720, "--format", fmt]), fmt, columns, "channels")
    assert [number(r["channel"]) for r in rows] == list(range(1, 17))
    for row in rows:
        channel = kx.channels[number(row["channel"])]
        enable = row["enable"] if fmt == "json" else {"1": True, "0": False}[row["enable"]]
        assert enable is channel.enabled
        assert float(row["threshold"]) == pytest.approx(channel.threshold, abs=1e-6)
        assert row["polarity"] == ("norm" if channel.polarity == kxcmp.Polarity.NORMAL else "inv")
        assert number(row["range"]) == (100 if channel.range == kxcmp.Range.V100 else 10)
    assert [r["channel"] for r in rows if r["enable"] in ("1", True)] in (["1", "2", "3", "9"], [1, 2, 3, 9])


@pytest.mark.parametrize("fmt", FORMATS)
def test_read(fmt: str, kx: kxcmp.KX720) -> None:
    columns = ["register", "value", "bits"]
    rows = records(run(["read", KX720, "--format", fmt]), fmt, columns, "registers")
    readout = kx.read()
    expected = {"raw": readout.raw, "conditioned": readout.conditioned, "latched": readout.latched}
    assert [r["register"] for r in rows] == list(expected)
    for row in rows:
        value = number(row["value"])
        assert value == expected[row["register"]]
        assert row["bits"] == "".join("1" if value >> k & 1 else "0" for k in range(16))
    assert expected["raw"] & 0x3 == 0x3


@pytest.fixture(scope="module")
def second_status():
    # Read once: reading empties the error queue and clears the event
    # status register, as every kxcmp run finds them after power-on.
    with kxcmp.open(SECOND) as second:
        return second.status(), second.errors()


@pytest.mark.parametrize("fmt", FORMATS)
def test_status(fmt: str, second_status) -> None:
    out = run(["status", SECOND, "--format", fmt])
    status, errors = second_status
    assert errors and errors[0][0] == -113
    if fmt == "json":
        obj = json.loads(out)
        assert list(obj) == ["stb", "esr", "errors"]
        assert (obj["stb"], obj["esr"]) == (status.stb, status.esr)
        assert [(e["code"], e["text"]) for e in obj["errors"]] == errors
        return
    rows = table(out, fmt, ["field", "value", "detail"])
    assert [r["field"] for r in rows] == ["stb", "esr"] + ["error"] * len(errors)
    for row, value in zip(rows, [status.stb, status.esr]):
        assert number(row["value"]) == value == int(row["detail"])
    # The module's message in its quotes, as TSV has always shown it.
    assert [(int(r["value"]), r["detail"]) for r in rows[2:]] == [(code, f'"{text}"') for code, text in errors]


@pytest.mark.parametrize("fmt", FORMATS)
def test_settings(fmt: str) -> None:
    names = ["debounce", "irq-polarity", "latched-irq-polarity", "reg-interface", "reg-mask", "clear-latch",
             "iack-response", "sre", "ese", "oper-enable"]
    out = run(["settings", THIRD, "--format", fmt])
    if fmt == "json":
        shown = json.loads(out)
        assert list(shown) == names
    else:
        shown = {r["setting"]: r["value"] for r in table(out, fmt, ["setting", "value"])}
        assert list(shown) == names
    with kxcmp.open(THIRD) as third:
        interface = third.register_interface
        status = third.status()
        assert float(shown["debounce"]) == third.debounce == pytest.approx(0.0009984)
        polarity = {kxcmp.Polarity.NORMAL: "norm", kxcmp.Polarity.INVERTED: "inv"}
        assert shown["irq-polarity"] == polarity[third.interrupt_polarity] == "inv"
        assert shown["latched-irq-polarity"] == polarity[third.latched_polarity] == "norm"
    switches = {"reg-interface": interface.enabled, "reg-mask": interface.mask,
                "iack-response": interface.iack_response, "clear-latch": interface.clear_latch}
    for name, value in switches.items():
        assert value is True, name
        assert number(shown[name]) == 1, name
    masks = {"sre": status.sre, "ese": status.ese, "oper-enable": status.oper_enable}
    assert {name: number(shown[name]) for name in masks} == masks == {"sre": 33, "ese": 60, "oper-enable": 255}


def test_info_in_every_format(kx: kxcmp.KX720) -> None:
    # The self-test takes 5 s: the three runs go side by side.
    runs = {fmt: subprocess.Popen([os.environ["KX_TOOL"], "info", KX720, "--format", fmt], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            for fmt in FORMATS}
    driver_revision, instrument_revision = kx.revision
    result, message = kx.self_test()
    expected = {"driver_revision": driver_revision, "instrument_revision": instrument_revision,
                "self_test_result": result, "self_test_message": message}
    for fmt, process in runs.items():
        out, err = process.communicate(timeout=60)
        assert process.returncode == 0, err.decode()
        text = out.decode()
        if fmt == "json":
            assert json.loads(text) == expected
        else:
            rows = table(text, fmt, ["field", "value"])
            assert {r["field"]: r["value"] for r in rows} == {k: str(v) for k, v in expected.items()}


def test_header_lines_can_be_left_out() -> None:
    for fmt in ("tsv", "csv"):
        with_header = run(["channels", KX720, "--format", fmt]).splitlines()
        assert run(["channels", KX720, "--format", fmt, "--no-header"]).splitlines() == with_header[1:]


def test_monitor_one_line_per_interrupt_in_every_format(kx: kxcmp.KX720) -> None:
    sent = [0x7B18, 0x7D18, 0xFB18]
    columns = ["number", "seconds", "status_id", "raw", "raw_bits", "conditioned", "conditioned_bits", "latched",
               "latched_bits"]
    readout = kx.read()
    for fmt in FORMATS:
        out = run(["monitor", KX720, "--count", "3", "--format", fmt], visa=os.environ["KX_TEST_VISA_LIBRARY"],
                  KXTEST_SIGNALS=" ".join(hex(s) for s in sent))
        if fmt == "json":
            rows = [json.loads(line) for line in out.splitlines()]
            for row in rows:
                assert list(row) == columns
        else:
            rows = table(out, fmt, columns)
        assert [number(r["number"]) for r in rows] == [1, 2, 3]
        assert [number(r["status_id"]) for r in rows] == sent
        for row in rows:
            assert float(row["seconds"]) >= 0.0
            for name in ("raw", "conditioned", "latched"):
                value = number(row[name])
                assert value == getattr(readout, name), (fmt, name)
                assert row[name + "_bits"] == "".join("1" if value >> k & 1 else "0" for k in range(16))


def test_text_fields_are_quoted_and_escaped() -> None:
    # The last field of the identification text is the instrument revision:
    # here with a quote, a backslash and a character beyond ASCII, which CSV
    # quotes and JSON escapes or passes on as UTF-8.
    revision = '2.10 "b\\eta" \u00e9'
    with tempfile.TemporaryDirectory() as directory:
        chassis = Path(directory) / "idn.chassis"
        chassis.write_text(f"interface VXI 0\nkx720 la 24 slot 3 idn KX Instruments,KX720,0720024,{revision}\n",
                           encoding="utf-8")
        env = {"KXSIM_CHASSIS": str(chassis)}
        runs = {fmt: subprocess.Popen([os.environ["KX_TOOL"], "info", KX720, "--format", fmt],
                                      stdout=subprocess.PIPE, env=dict(os.environ, **env))
                for fmt in FORMATS}
        outs = {fmt: process.communicate(timeout=60)[0].decode("utf-8") for fmt, process in runs.items()}
    assert json.loads(outs["json"])["instrument_revision"] == revision
    for fmt in ("tsv", "csv"):
        rows = table(outs[fmt], fmt, ["field", "value"])
        assert {r["field"]: r["value"] for r in rows}["instrument_revision"] == revision
