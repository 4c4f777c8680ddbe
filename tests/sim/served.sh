#!/bin/sh
# Runs a command as a client of a chassis server of its own: `kxsim serve`
# on a socket in a fresh temporary directory, the command with KXSIM_SERVER
# naming that socket, then `kxsim stop`. The command's status is the script's.
#   served.sh KXSIM [--chassis FILE] COMMAND [ARG...]
set -eu
kxsim=$1
shift
chassis=
if [ "${1:-}" = --chassis ]; then
  chassis=$2
  shift 2
fi
dir=$(mktemp -d)
sock="$dir/chassis.sock"
# shellcheck disable=SC2086
"$kxsim" serve $chassis --socket "$sock" 2>"$dir/server.log" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$dir"' EXIT
i=0
while [ ! -S "$sock" ]; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 $server 2>/dev/null; then
    echo "served.sh: the chassis server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  sleep 0.05
done
status=0
KXSIM_SERVER="$sock" "$@" || status=$?
"$kxsim" stop --socket "$sock" >/dev/null 2>&1 || true
wait $server || true
exit $status
