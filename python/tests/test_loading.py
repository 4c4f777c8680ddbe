"""Finding the driver and its VISA library, and what is said when either
cannot be loaded. Each case runs in a fresh interpreter, since a process
loads the driver once."""


import pytest

import kxcmp._library
from conftest import SOURCE, run_python

SHOW = """
import kxcmp
try:
    kxcmp.scan()
except kxcmp.LibraryNotFound as error:
    print(hex(error.status), error.function, "|", error, "|", len(error.tried))
"""


def test_the_version_needs_no_library() -> None:
    done = run_python(["-c", "import kxcmp; print(kxcmp.__version__)"], {"KXCMP_LIBRARY": "/nonexistent/x.so"})
    assert done.returncode == 0 and done.stdout == kxcmp.__version__ + "\n"


@pytest.mark.parametrize("library, expected", [
    ("/nonexistent/libkxcmp.so.1", "/nonexistent/libkxcmp.so.1: "),
    # A library that loads but is not the driver.
    (None, "does not export kxcmp_init"),
])
def test_kxcmp_library_names_the_one_place_tried(library: str, expected: str) -> None:
    import os
    library = library or os.environ["KXCMP_VISA_LIBRARY"]
    done = run_python(["-c", SHOW], {"KXCMP_LIBRARY": library})
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("0xbfff009e dlopen | ")
    assert expected in done.stdout and "KXCMP_LIBRARY" in done.stdout and done.stdout.endswith("| 1\n")


def test_no_visa_library() -> None:
    done = run_python(["-c", SHOW], {"KXCMP_VISA_LIBRARY": "/nonexistent/libvisa.so"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("0xbfff009e kxcmp_scan_chassis | ")
    assert "KXCMP_VISA_LIBRARY" in done.stdout and "/nonexistent/libvisa.so" in done.stdout


def test_where_the_driver_is_looked_for(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("KXCMP_LIBRARY", "/some/where/libkxcmp.so.1")
    assert kxcmp._library.candidates() == (["/some/where/libkxcmp.so.1"], True)
    monkeypatch.setenv("KXCMP_LIBRARY", "")
    # From this checkout: the dynamic loader's search, then the build tree.
    assert kxcmp._library.candidates() == (
        ["libkxcmp.so.1", str(SOURCE / "build" / "release" / "lib" / "libkxcmp.so.1")], False)
