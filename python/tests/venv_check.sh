#!/usr/bin/env bash
# The package as a user installs it: a virtual environment that sees the
# system's packages (setuptools from Debian), `pip install` of the package
# without build isolation and without any index (offline), then the three
# examples run with the environment's interpreter from outside the source
# tree, on the simulated chassis named by the test's environment.
#
#   venv_check.sh PYTHON3 PACKAGE_DIR WORK_DIR
set -euo pipefail
python=${1:?usage: venv_check.sh PYTHON3 PACKAGE_DIR WORK_DIR}
package=$(cd "${2:?}" && pwd)
work=${3:?}

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work"
# pip builds in the directory it is given; a copy keeps the source tree clean.
cp -r "$package" "$work/source"
rm -rf "$work/source/tests"
"$python" -m venv --system-site-packages "$work/env"
unset PYTHONPATH
"$work/env/bin/python3" -m pip install --quiet --no-build-isolation --no-index --disable-pip-version-check \
  "$work/source" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install"; }

cd "$work"
where=$("$work/env/bin/python3" -c 'import kxcmp; print(kxcmp.__file__)')
case "$where" in "$work/env/"*) ;; *) fail "kxcmp imported from $where, not the environment" ;; esac
"$work/env/bin/python3" -c 'import kxcmp, pathlib; assert (pathlib.Path(kxcmp.__file__).parent / "py.typed").is_file()' \
  || fail "py.typed not installed"
[ "$("$work/env/bin/python3" -m pip show kxcmp | sed -n 's/^Version: //p')" = "$("$work/env/bin/python3" -c 'import kxcmp; print(kxcmp.__version__)')" ] \
  || fail "the distribution's version is not the package's"
"$work/env/bin/python3" -c 'import importlib.metadata, kxcmp; assert importlib.metadata.version("kxcmp") == kxcmp.__version__' \
  || fail "importlib.metadata does not know the installed kxcmp"

demo="$package/../sim/chassis/demo.chassis"
KXSIM_CHASSIS=$demo "$work/env/bin/python3" "$package/examples/scan_and_read.py" >scan.txt || fail "scan_and_read.py"
grep -q '^VXI0::24::INSTR  slot 3  logical address 24$' scan.txt || fail "scan_and_read.py: $(cat scan.txt)"
"$work/env/bin/python3" "$package/examples/configure_and_verify.py" >verify.txt \
  || fail "configure_and_verify.py: $(cat verify.txt)"
KXSIM_CHASSIS=$demo "$work/env/bin/python3" "$package/examples/count_interrupts.py" >count.txt \
  || fail "count_interrupts.py"
tail -n 1 count.txt | grep -Eq '^[1-9][0-9]* interrupts in 10 s$' || fail "count_interrupts.py: $(tail -n 1 count.txt)"
echo "venv install and examples passed"
