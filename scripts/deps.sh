#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent: only
# what is missing is installed). Run as root on a Debian machine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev python3-pyvisa
  clang libclang-rt-14-dev
  # the soft front panel (Qt 6 Widgets and UiTools) and its window tests
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev libgl-dev libxkbcommon-dev
  xvfb xauth
  # the chassis server's protocol: ONC RPC (libtirpc) and rpcgen
  libtirpc-dev rpcsvc-proto
  # the install and package checks (tests/install/check.sh)
  dpkg-dev fakeroot file lintian
  # the Python package's tests (pytest with the system interpreter) and its venv install check
  python3-pytest python3-venv python3-setuptools python3-wheel
  # the VXI-11 gateway (ONC RPC, rpcgen, the portmapper) and its independent client
  libtirpc-dev rpcsvc-proto rpcbind python3-pyvisa-py
  # HiSLIP and mDNS/DNS-SD: Avahi's client library (the build), its daemon
  # and browser, a D-Bus daemon of the tests' own, tshark's HiSLIP dissector
  # and lxi-tools as independent clients, ip for the tests' network namespaces
  libavahi-client-dev avahi-daemon avahi-utils dbus-daemon tshark lxi-tools iproute2
  # a logic-analyser tool that reads the interrupt recordings as a waveform viewer does
  sigrok-cli
  # kxcmp shell's line editing and history (libedit, BSD licence)
  libedit-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
