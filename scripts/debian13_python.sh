#!/usr/bin/env bash
# Fetches PyVISA and pyvisa-py from Debian 13 (trixie) into a directory of
# their own, for the gateway's HiSLIP test against an independent client
# (Debian 12's pyvisa-py has no HiSLIP; trixie's 0.7 has one).
#
#   debian13_python.sh CACHEDIR
#
# The machine's apt sources stay as they are: apt runs on a private state in
# CACHEDIR/apt with trixie as its only source, so it checks the archive's
# signed Release file against Debian's keyring and each .deb's SHA256 against
# the signed Packages index. The packages (pure Python, Architecture: all) are
# unpacked with dpkg-deb -x, never installed, into CACHEDIR/root; their
# modules are in CACHEDIR/root/usr/lib/python3/dist-packages and the
# versions unpacked in CACHEDIR/versions. Idempotent: when the archive offers
# the versions already unpacked, nothing is fetched.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: debian13_python.sh CACHEDIR" >&2; exit 2; }
cache=$(realpath -m "$1")
packages=(python3-pyvisa python3-pyvisa-py)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
fail() { echo "debian13_python.sh: $*" >&2; exit 1; }

[ -r "$keyring" ] || fail "$keyring is missing (package debian-archive-keyring)"
mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
# One run at a time per cache directory.
exec 9>"$cache/lock"
flock 9

echo "deb [signed-by=$keyring] http://deb.debian.org/debian trixie main" >"$cache/apt/sources.list"
: >"$cache/apt/status"
apt_options=(
  -o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
  -o "Dir::State::Status=$cache/apt/status" -o "Dir::State::extended_states=$cache/apt/extended_states"
  -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null
  -o APT::Default-Release= -o Acquire::AllowInsecureRepositories=false
  -o Acquire::Languages=none
)
# apt drops to its _apt user for downloads, which may not reach CACHEDIR
# (say, a build tree under /root); root then downloads itself, as apt would
# with a warning.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

log=$cache/apt/update.log
if ! apt-get "${apt_options[@]}" -q update >"$log" 2>&1 || grep -q '^\(W\|E\): ' "$log"; then
  fail "cannot read the Debian 13 archive (http://deb.debian.org/debian trixie): $(grep -m1 '^\(W\|E\): ' "$log" || tail -n1 "$log")"
fi

wanted=()
for p in "${packages[@]}"; do
  v=$(apt-cache "${apt_options[@]}" policy "$p" | sed -n 's/^  Candidate: //p')
  [ -n "$v" ] && [ "$v" != "(none)" ] || fail "Debian 13 has no $p"
  wanted+=("$p=$v")
done
echo "Debian 13: ${wanted[*]}"

if [ -f "$cache/versions" ] && [ "$(cat "$cache/versions")" = "${wanted[*]}" ] && [ -d "$cache/root" ]; then
  echo "already unpacked in $cache/root"
  exit 0
fi

# Downloaded and unpacked beside the old copy, which is replaced only once
# the new one is whole.
work=$(mktemp -d "$cache/new.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/debs" "$work/root"
(cd "$work/debs" && apt-get "${apt_options[@]}" -q download "${wanted[@]}" >"$work/download.log" 2>&1) ||
  fail "download failed: $(grep -m1 '^E: ' "$work/download.log" || tail -n1 "$work/download.log")"
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$work/root"
done
rm -rf "$cache/root" "$cache/versions"
mv "$work/root" "$cache/root"
echo "${wanted[*]}" >"$cache/versions"
echo "unpacked in $cache/root"
