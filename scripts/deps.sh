#!/usr/bin/env bash
# Installs the Debian packages a purpose needs (idempotent: only what is
# missing is installed). Run as root on a Debian machine.
#
#   deps.sh [PURPOSE...]
#
#   main       build and run the main job (scripts/run.sh): the compilers,
#              CMake and Ninja, Qt 6, libtirpc and rpcgen, libedit, libzip,
#              libavahi-client, Boost, and GoogleTest, which configuring the
#              release preset asks for
#   tests      what only the tests use: the X server for window tests, the
#              portmapper, Python with pytest, PyVISA and pyvisa-py, chromium
#              with its driver and Selenium, and the independent readers of
#              our files and protocols (Debian 13's PyVISA and pyvisa-py, the
#              HiSLIP client, are fetched by the tests' fixture,
#              scripts/debian13_python.sh, beside the system's, never installed)
#   packaging  the install and package checks (tests/install/check.sh)
#   fuzz       clang and its sanitizer runtimes (the fuzz preset)
#   bench      Google Benchmark (the bench preset)
#   viewers    the waveform viewers and a screen grab, for
#              scripts/viewer-screenshots.sh only
#   all        every purpose but viewers (the default)
set -euo pipefail

main=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  # the soft front panel (Qt 6 Widgets and UiTools)
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev libgl-dev libxkbcommon-dev
  # its start-up reads the font configuration itself, early (fontconfig)
  libfontconfig-dev
  # the chassis server's and the VXI-11 gateway's protocol: ONC RPC (libtirpc) and rpcgen
  libtirpc-dev rpcsvc-proto
  # the recordings' sigrok session files (srzip) are written through libzip
  libzip-dev
  # the gateway's mDNS/DNS-SD: Avahi's client library
  libavahi-client-dev
  # kxcmp shell's line editing and history (libedit, BSD licence)
  libedit-dev
  # the gateway's web pages: HTTP and WebSocket from Boost.Beast (header-only)
  libboost-dev
)
tests=(
  # window tests and screenshots on a real X server
  xvfb xauth
  # the Python package's tests (pytest with the system interpreter) and its venv install check
  python3-pytest python3-venv python3-setuptools python3-wheel
  # PyVISA on the simulator, and the gateway's independent client with the portmapper
  python3-pyvisa python3-pyvisa-py rpcbind
  # Debian 13's PyVISA and pyvisa-py (scripts/debian13_python.sh): apt checks
  # them against the archive's keys; they run on the system's typing-extensions
  debian-archive-keyring python3-typing-extensions
  # independent readers of the interrupt recordings: sigrok-cli (VCD and session
  # files) and GTKWave's vcd2fst/fst2vcd converters
  sigrok-cli gtkwave
  # HiSLIP and mDNS/DNS-SD: the Avahi daemon and browser, a D-Bus daemon of
  # the tests' own, tshark's HiSLIP dissector and lxi-tools as independent
  # clients, ip for the tests' network namespaces
  avahi-daemon avahi-utils dbus-daemon tshark lxi-tools iproute2
  # the gateway's live web panel in a real browser: Debian's chromium, driven by python3-selenium
  chromium chromium-driver python3-selenium
)
# Only for scripts/viewer-screenshots.sh: the viewers themselves in real
# windows (PulseView), and a screen grab (xwd, xwininfo, ImageMagick).
viewers=(gtkwave pulseview x11-apps x11-utils imagemagick)
packaging=(dpkg-dev fakeroot file lintian)
fuzz=(clang libclang-rt-14-dev)
bench=(libbenchmark-dev)

[ $# -gt 0 ] || set -- all
packages=()
for purpose in "$@"; do
  case $purpose in
    main) packages+=("${main[@]}") ;;
    tests) packages+=("${tests[@]}") ;;
    packaging) packages+=("${packaging[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    viewers) packages+=("${viewers[@]}") ;;
    all) packages+=("${main[@]}" "${tests[@]}" "${packaging[@]}" "${fuzz[@]}" "${bench[@]}") ;;
    *) echo "deps.sh: unknown purpose '$purpose' (main, tests, packaging, fuzz, bench, viewers, all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
