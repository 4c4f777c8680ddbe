#!/usr/bin/env bash
# Installs a built tree and checks what a user gets, from the build that
# scripts/test.sh has already made (nothing of the project is compiled again):
#   1. a DESTDIR staging under a prefix with spaces: the files, the SONAME and
#      its links, the exported symbols, run paths relative to the files;
#   2. the staged kxcmp on the staged simulator, and with no VISA at all;
#   3. two programs outside the tree, one on find_package(kxcmp), one on
#      pkg-config, built against the staging and run on its simulator; the
#      header after a vendor's visa.h;
#   4. the Debian packages: built by CPack, checked by lintian (no errors),
#      unpacked with dpkg-deb -x, and the tool and the panel run from there;
#   and the Python package, staged and unpacked, on the driver beside it;
#   5. an install right after scripts/run.sh's build;
#   6. the conventional build (CMake's default generator, no preset): a
#      scratch tree configured and its generated-code targets built, the one
#      compile this script does.
#
#   check.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: check.sh BUILD_DIR}" && pwd)
work="$build/install check"
rm -rf "$work" && mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

# Whatever VISA the machine has must not decide what is tested here.
unset KXCMP_VISA_LIBRARY KXSIM_CHASSIS

# ---- 1. staging -------------------------------------------------------------
stage="$work/stage root"
prefix="/opt/kx 720"
root="$stage$prefix"
step "cmake --install into DESTDIR '$stage', prefix '$prefix'"
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"

for f in bin/kxcmp bin/Soft share/kxcmp/soft.uir \
         "$libdir/libkxcmp.so.1.3.0" "$libdir/libkxcmp-direct.so.1.4.0" "$libdir/libkxsim_visa.so" \
         include/kxcmp/Kxcmp.h include/kxcmp/visa_types.h include/kxcmp/kxsim.h \
         include/kxcmp/visa_operations.h include/kxcmp/visa_extra_operations.h \
         "$libdir/pkgconfig/kxcmp.pc" "$libdir/pkgconfig/kxcmp-direct.pc" "$libdir/pkgconfig/kxsim_visa.pc" \
         "$libdir/cmake/kxcmp/kxcmpConfig.cmake" "$libdir/cmake/kxcmp/kxcmpConfigVersion.cmake" \
         share/man/man1/kxcmp.1.gz share/man/man1/Soft.1.gz share/man/man3/kxcmp.3.gz \
         share/applications/kxcmp-panel.desktop share/icons/hicolor/scalable/apps/kxcmp-panel.svg \
         share/kxcmp/chassis/default.chassis share/kxcmp/chassis/demo.chassis \
         bin/kxgateway share/man/man1/kxgateway.1.gz lib/systemd/system/kxgateway.service \
         lib/systemd/user/kxgateway.service share/doc/python3-kxcmp/examples/scan_and_read.py; do
  [ -f "$root/$f" ] || fail "not installed: $f"
done
# The chassis server of kxcmp-sim and its man page.
for f in bin/kxsim share/man/man1/kxsim.1.gz; do [ -f "$root/$f" ] || fail "not installed: $f"; done
[ "$(readlink "$root/$libdir/libkxcmp.so.1")" = libkxcmp.so.1.3.0 ] || fail "libkxcmp.so.1 does not point to libkxcmp.so.1.3.0"
[ "$(readlink "$root/$libdir/libkxcmp.so")" = libkxcmp.so.1 ] || fail "libkxcmp.so does not point to libkxcmp.so.1"
soname=$(readelf -d "$root/$libdir/libkxcmp.so.1.3.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkxcmp.so.1 ] || fail "SONAME is '$soname', not libkxcmp.so.1"
cmake -DNM="$(command -v nm)" -DLIBRARY="$root/$libdir/libkxcmp.so.1.3.0" -DTOOL="$root/bin/kxcmp" \
  -P "$src/tests/tools/check_exports.cmake" || fail "the installed library exports other than the 28 functions"
[ "$(readlink "$root/$libdir/libkxcmp-direct.so.1")" = libkxcmp-direct.so.1.4.0 ] \
  || fail "libkxcmp-direct.so.1 does not point to libkxcmp-direct.so.1.4.0"
[ "$(readlink "$root/$libdir/libkxcmp-direct.so")" = libkxcmp-direct.so.1 ] \
  || fail "libkxcmp-direct.so does not point to libkxcmp-direct.so.1"
soname=$(readelf -d "$root/$libdir/libkxcmp-direct.so.1.4.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkxcmp-direct.so.1 ] || fail "the direct driver's SONAME is '$soname', not libkxcmp-direct.so.1"
cmake -DNM="$(command -v nm)" -DLIBRARY="$root/$libdir/libkxcmp-direct.so.1.4.0" \
  -P "$src/tests/tools/check_exports.cmake" || fail "the installed direct driver exports other than the 28 functions"
# Nothing installed may name the build tree or the prefix: run paths are
# relative to the files, the package files find the prefix from where they lie.
for f in "$root/bin/kxcmp" "$root/bin/Soft" "$root/$libdir/libkxcmp.so.1.3.0" "$root/$libdir/libkxsim_visa.so" \
         "$root/$libdir/libkxcmp-direct.so.1.4.0" \
         "$root/bin/kxgateway"; do
  rp=$(readelf -d "$f" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
  case "$rp" in ''|'$ORIGIN'*) ;; *) fail "$f has the run path '$rp'" ;; esac
done
if grep -rlIF -e "$build" -e "$src" -e "$prefix" "$root" >"$work/named.txt"; then
  fail "installed files name the build tree or the prefix: $(tr '\n' ' ' <"$work/named.txt")"
fi

# ---- 2. the staged tool -----------------------------------------------------
step "staged kxcmp on the staged simulator (the driver's last-resort VISA)"
"$root/bin/kxcmp" scan >"$work/scan.txt" || fail "staged kxcmp scan failed"
grep -q '^VXI0::24::INSTR' "$work/scan.txt" || fail "staged kxcmp scan did not list VXI0::24::INSTR: $(cat "$work/scan.txt")"
KXSIM_CHASSIS="$root/share/kxcmp/chassis/demo.chassis" "$root/bin/kxcmp" info VXI0::24::INSTR >"$work/info.txt" \
  || fail "staged kxcmp info on the demonstration chassis failed"

# The tool and driver alone, as when only those packages are installed.
novisa="$work/no visa"
mkdir -p "$novisa/bin" "$novisa/$libdir"
cp "$root/bin/kxcmp" "$novisa/bin/" && cp -P "$root/$libdir"/libkxcmp.so* "$novisa/$libdir/"
check_no_visa() {  # LOG: the output of a run with no VISA library
  grep -q 'no VISA library' "$1" && grep -q KXCMP_VISA_LIBRARY "$1" \
    || fail "no 'no VISA library ... KXCMP_VISA_LIBRARY' message: $(cat "$1")"
  if grep -q 'error while loading shared libraries' "$1"; then fail "a loader error: $(cat "$1")"; fi
}
step "kxcmp with no VISA library and no simulator"
if "$novisa/bin/kxcmp" scan >"$work/novisa.log" 2>&1; then fail "kxcmp scan succeeded without any VISA"; fi
check_no_visa "$work/novisa.log"

step "staged Python package on the staged driver and simulator"
pyroot="$root/lib/python3/dist-packages"
for f in __init__.py _install.py py.typed; do
  [ -f "$pyroot/kxcmp/$f" ] || fail "not installed: lib/python3/dist-packages/kxcmp/$f"
done
for f in configure_and_verify.py count_interrupts.py scan_and_read.py; do
  [ -f "$root/share/doc/python3-kxcmp/examples/$f" ] || fail "not installed: share/doc/python3-kxcmp/examples/$f"
done
# Found beside the package, not through KXCMP_LIBRARY or the build tree.
check_python() {  # DIST_PACKAGES LIBDIR: the package finds the driver in LIBDIR and scans
  env -u KXCMP_LIBRARY PYTHONPATH="$1" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import importlib.metadata, os, sys, kxcmp, kxcmp._library
assert importlib.metadata.version("kxcmp") == kxcmp.__version__, importlib.metadata.version("kxcmp")
found = kxcmp.scan()
driver = os.path.realpath(kxcmp._library.driver()._name)
assert driver == os.path.realpath(sys.argv[1] + "/libkxcmp.so.1"), driver
print(found[0].resource)' "$2"
}
[ "$(check_python "$pyroot" "$root/$libdir")" = VXI0::24::INSTR ] || fail "the staged Python package did not reach VXI0::24::INSTR"

# ---- 3. programs outside the tree --------------------------------------------
step "find_package(kxcmp) consumer"
cmake -S "$here/consumer" -B "$work/cmake consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$root" >"$work/consumer-configure.log" || { cat "$work/consumer-configure.log"; fail "consumer configure"; }
cmake --build "$work/cmake consumer" >"$work/consumer-build.log" || { cat "$work/consumer-build.log"; fail "consumer build"; }
"$work/cmake consumer/consumer_c" | grep -q '^VXI0::24::INSTR driver ' || fail "the C consumer did not reach VXI0::24::INSTR"
KXCMP_VISA_LIBRARY=libkxsim_visa.so "$work/cmake consumer/consumer_cxx" >/dev/null || fail "the C++ consumer failed"
"$work/cmake consumer/consumer_direct" | grep -q '^VXI0::24::INSTR driver 1.4 ' \
  || fail "the C consumer on kxcmp::kxcmp-direct did not reach VXI0::24::INSTR with driver revision 1.4"

step "pkg-config consumer"
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
[ "$(pkg-config --modversion kxcmp)" = 1.3.0 ] || fail "pkg-config kxcmp version is not 1.3.0"
# pkg-config escapes the spaces of the prefix; eval undoes that.
eval "cc -std=c99 -Wall -Wextra -Werror -o \"\$work/pc_consumer\" \"\$here/consumer/consumer.c\" $(pkg-config --cflags --libs kxcmp)"
eval "c++ -std=c++11 -Wall -Wextra -Werror -o \"\$work/pc_consumer_cxx\" \"\$here/consumer/consumer.cpp\" $(pkg-config --cflags --libs kxcmp kxsim_visa)"
LD_LIBRARY_PATH="$root/$libdir" "$work/pc_consumer" | grep -q '^VXI0::24::INSTR driver ' || fail "the pkg-config consumer failed"
[ "$(pkg-config --modversion kxcmp-direct)" = 1.4.0 ] || fail "pkg-config kxcmp-direct version is not 1.4.0"
eval "cc -std=c99 -Wall -Wextra -Werror -o \"\$work/pc_consumer_direct\" \"\$here/consumer/consumer.c\" $(pkg-config --cflags --libs kxcmp-direct)"
LD_LIBRARY_PATH="$root/$libdir" "$work/pc_consumer_direct" | grep -q '^VXI0::24::INSTR driver 1.4 ' \
  || fail "the pkg-config consumer of kxcmp-direct failed"
LD_LIBRARY_PATH="$root/$libdir" KXCMP_VISA_LIBRARY=libkxsim_visa.so "$work/pc_consumer_cxx" >/dev/null \
  || fail "the pkg-config C++ consumer failed"
unset PKG_CONFIG_PATH

step "the driver's header after a vendor's visa.h (C99, C11, C++11, C++20)"
for std in c99 c11; do
  cc -std=$std -Wall -Wextra -Werror -I"$here/vendor" -I"$root/include/kxcmp" -c "$here/vendor/vendor_first.c" \
    -o "$work/vendor_$std.o" || fail "Kxcmp.h after a vendor's visa.h does not compile as $std"
done
for std in c++11 c++20; do
  c++ -std=$std -Wall -Wextra -Werror -I"$here/vendor" -I"$root/include/kxcmp" -c "$here/vendor/vendor_first.cpp" \
    -o "$work/vendor_$std.o" || fail "Kxcmp.h after a vendor's visa.h does not compile as $std"
done

# ---- 4. Debian packages ------------------------------------------------------
step "Debian packages"
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work/packages"/*.deb)
[ ${#debs[@]} -eq 8 ] || fail "expected 8 packages, got ${#debs[@]}"
for p in libkxcmp1 libkxcmp-direct1 libkxcmp-dev kxcmp kxcmp-panel kxcmp-sim kxgateway; do
  [ -f "$work/packages/${p}_1.3.0_$(dpkg --print-architecture).deb" ] || fail "no package $p"
done
dpkg-deb -f "$work/packages/kxcmp-panel_"*.deb Depends | grep -q libqt6widgets6 || fail "kxcmp-panel does not depend on Qt 6 Widgets"
dpkg-deb -f "$work/packages/kxcmp_"*.deb Depends | grep -q 'libkxcmp1 (= 1.3.0)' || fail "kxcmp does not depend on libkxcmp1"
dpkg-deb -f "$work/packages/kxcmp_"*.deb Depends | grep -q 'libkxcmp-direct1 (= 1.3.0)' \
  || fail "kxcmp does not depend on libkxcmp-direct1 (monitor reads through it)"
dpkg-deb -f "$work/packages/kxcmp_"*.deb Depends | grep -q libedit2 || fail "kxcmp does not depend on libedit2 (its shell)"
# Both write sigrok session files through libzip, which they load only then.
for p in kxcmp kxcmp-panel; do
  dpkg-deb -f "$work/packages/${p}_"*.deb Depends | grep -q libzip4 || fail "$p does not depend on libzip4 (session files)"
done
# libkxcmp-dev's kxsim_visa.pc links -lkxsim_visa, which kxcmp-sim ships.
devdeps=$(dpkg-deb -f "$work/packages/libkxcmp-dev_"*.deb Depends)
for p in 'libkxcmp1 (= 1.3.0)' 'libkxcmp-direct1 (= 1.3.0)' 'kxcmp-sim (= 1.3.0)'; do
  grep -qF "$p" <<<"$devdeps" || fail "libkxcmp-dev does not depend on $p: $devdeps"
done
pydeb="$work/packages/python3-kxcmp_1.3.0_all.deb"
[ -f "$pydeb" ] || fail "no package python3-kxcmp"
dpkg-deb -f "$pydeb" Depends | grep -q 'libkxcmp1 (= 1.3.0)' || fail "python3-kxcmp does not depend on libkxcmp1"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian.txt" 2>&1 || true
  cat "$work/lintian.txt"
  if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; fi
else
  fail "lintian is not installed (scripts/deps.sh installs it)"
fi

scratch="$work/scratch root"
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$scratch"; done
step "unpacked kxcmp on the unpacked simulator"
"$scratch/usr/bin/kxcmp" scan | grep -q '^VXI0::24::INSTR' || fail "unpacked kxcmp scan did not list VXI0::24::INSTR"
# monitor finds the direct driver beside libkxcmp.so.1 (no note on stderr);
# the demonstration chassis's module interrupts without a power cycle.
KXSIM_CHASSIS="$scratch/usr/share/kxcmp/chassis/demo.chassis" \
  "$scratch/usr/bin/kxcmp" monitor VXI0::24::INSTR --count 1 --timeout 10000 >"$work/monitor.txt" 2>"$work/monitor.err" \
  || fail "unpacked kxcmp monitor failed: $(cat "$work/monitor.err")"
[ ! -s "$work/monitor.err" ] || fail "unpacked kxcmp monitor: $(cat "$work/monitor.err")"

step "unpacked Python package on the unpacked driver and simulator"
[ "$(check_python "$scratch/usr/lib/python3/dist-packages" "$scratch/usr/$libdir")" = VXI0::24::INSTR ] \
  || fail "the unpacked Python package did not reach VXI0::24::INSTR"
[ -f "$scratch/usr/share/doc/python3-kxcmp/examples/scan_and_read.py" ] || fail "python3-kxcmp ships no examples"

step "unpacked kxgateway on the unpacked simulator: names inst0, stops on SIGTERM"
dpkg-deb -f "$work/packages/kxgateway_"*.deb Depends | grep -q libtirpc3 || fail "kxgateway does not depend on libtirpc3"
"$scratch/usr/bin/kxgateway" --no-portmap --no-socket-port --hislip-port 0 --no-mdns --http-port 0 2>"$work/gateway.log" &
pid=$!
for _ in $(seq 100); do grep -q 'listening on 127.0.0.1' "$work/gateway.log" && break; sleep 0.1; done
kill $pid 2>/dev/null || true
wait $pid || { cat "$work/gateway.log"; fail "the unpacked kxgateway did not end cleanly"; }
grep -q 'VXI0::24::INSTR: inst0, vxi0,24' "$work/gateway.log" || { cat "$work/gateway.log"; fail "the unpacked kxgateway did not serve VXI0::24::INSTR as inst0"; }

step "the user unit's gateway reaches the user's served chassis, the system unit runs as a user of its own"
system_unit="$scratch/usr/lib/systemd/system/kxgateway.service"
user_unit="$scratch/usr/lib/systemd/user/kxgateway.service"
grep -qx 'DynamicUser=yes' "$system_unit" || fail "the system unit does not run as a dedicated user"
grep -q '^WantedBy=default.target' "$user_unit" || fail "no user unit"
runtime="$work/runtime"
mkdir -m 700 "$runtime"
XDG_RUNTIME_DIR="$runtime" "$scratch/usr/bin/kxsim" serve "$scratch/usr/share/kxcmp/chassis/demo.chassis" \
  2>"$work/served.log" &
served=$!
for _ in $(seq 100); do [ -S "$runtime/kxsim/chassis.sock" ] && break; sleep 0.1; done
XDG_RUNTIME_DIR="$runtime" KXSIM_SERVER=default "$scratch/usr/bin/kxcmp" set VXI0::24::INSTR --debounce 0.001 \
  || fail "kxcmp set on the served chassis"
# The gateway with the environment of the user unit, as systemd --user starts
# it for the user who serves the chassis.
unit_env=()
while IFS= read -r line; do unit_env+=("${line#Environment=}"); done < <(grep '^Environment=' "$user_unit")
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
env XDG_RUNTIME_DIR="$runtime" "${unit_env[@]}" "$scratch/usr/bin/kxgateway" --no-portmap --socket-port "$port" \
  2>"$work/user-gateway.log" &
pid=$!
for _ in $(seq 100); do grep -q 'listening on 127.0.0.1' "$work/user-gateway.log" && break; sleep 0.1; done
reply=$(python3 -c '
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10) as s:
    s.sendall(b"INP:DEB?\n")
    print(s.makefile().readline().strip())' "$port") || reply="(no reply)"
kill $pid 2>/dev/null || true
wait $pid || true
"$scratch/usr/bin/kxsim" stop --socket "$runtime/kxsim/chassis.sock" >/dev/null 2>&1 || kill $served 2>/dev/null || true
wait $served || true
[ "$reply" = 0.0009984 ] || { cat "$work/user-gateway.log"; fail "the user unit's gateway read '$reply', not what set left on the served chassis"; }

step "unpacked Soft under Xvfb: starts, connects, closes"
command -v xvfb-run >/dev/null || fail "xvfb-run is not installed (scripts/deps.sh installs it)"
xwin="$build/bin/xwin"
[ -x "$xwin" ] || fail "no $xwin (tests/frontpanel/window builds it)"
title="KX720 Soft Front Panel - VXI0::24::INSTR - VISA: libkxsim_visa.so (KX720 simulated chassis)"
cat >"$work/panel.sh" <<'EOF'
soft=$1 xwin=$2 title=$3 log=$4
"$soft" >"$log" 2>&1 &
pid=$!
"$xwin" "$title" 30000 >>"$log" 2>&1 || { kill $pid; wait $pid; exit 10; }
for _ in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill $pid; wait $pid; exit 11; }
wait $pid
EOF
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1366x768x24 -nolisten tcp" \
  bash "$work/panel.sh" "$scratch/usr/bin/Soft" "$xwin" "$title" "$work/panel.log" \
  || { cat "$work/panel.log"; fail "the unpacked panel did not start, connect to VXI0::24::INSTR and quit"; }

step "Soft with no VISA library and no simulator (offscreen)"
mkdir -p "$novisa/share/kxcmp"
cp "$scratch/usr/bin/Soft" "$novisa/bin/" && cp "$scratch/usr/share/kxcmp/soft.uir" "$novisa/share/kxcmp/"
# It reports on stderr and waits in its error popup; it is ended here.
QT_QPA_PLATFORM=offscreen "$novisa/bin/Soft" >"$work/novisa-panel.log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q 'no VISA library' "$work/novisa-panel.log" && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
check_no_visa "$work/novisa-panel.log"

# ---- 5. an install after the main job's build --------------------------------
# scripts/run.sh builds only the targets it names; an install right after it
# must find every file it copies from the build tree among what those build
# (or among what the configuration wrote).
step "cmake --install after scripts/run.sh: everything it copies from the build is built there"
[ -f "$build/build.ninja" ] || fail "$build is not a Ninja build"
run_targets=$(sed -n 's/^cmake --build --preset release .*--target //p' "$src/scripts/run.sh")
[ -n "$run_targets" ] || fail "no 'cmake --build --preset release ... --target' line in scripts/run.sh"
# shellcheck disable=SC2086  # the target names, one word each
ninja -C "$build" -t commands $run_targets >"$work/run-commands.txt"
ninja -C "$build" -t targets all | sed 's/: [^:]*$//' >"$work/ninja-outputs.txt"
find "$build" -name cmake_install.cmake -exec cat {} + | grep -o "\"$build/[^\"]*\"" | tr -d '"' \
  | grep -v -e '/cmake_install\.cmake$' -e '\${' | sort -u >"$work/installed-from-build.txt"
[ -s "$work/installed-from-build.txt" ] || fail "no build-tree files found in the install scripts"
while read -r f; do
  rel=${f#"$build"/}
  grep -qxF "$rel" "$work/ninja-outputs.txt" || continue  # written when configuring
  grep -qF -e "$rel" "$work/run-commands.txt" || fail "cmake --install copies $rel, which scripts/run.sh does not build"
done <"$work/installed-from-build.txt"

# ---- 6. CMake's default generator --------------------------------------------
# `cmake -S . -B b && cmake --build b`, as a packager or a newcomer builds:
# Unix Makefiles runs custom commands in their working directory without
# making it first, which Ninja does. The rpcgen rules are the ones that
# depend on it.
step "the default generator: configure a scratch tree and build the rpcgen outputs"
plain="$work/default generator"
env -u CMAKE_GENERATOR cmake -S "$src" -B "$plain" -DKX_TESTS=OFF >"$work/default-generator.log" 2>&1 \
  || { tail -20 "$work/default-generator.log"; fail "configuring with the default generator failed"; }
[ -f "$plain/Makefile" ] || fail "the default generator did not write a Makefile"
cmake --build "$plain" --target kx_vxi11_clnt kxsim_rpc_sources >>"$work/default-generator.log" 2>&1 \
  || { tail -20 "$work/default-generator.log"; fail "the rpcgen rules fail with the default generator"; }
rm -rf "$plain"

echo "install checks passed"
