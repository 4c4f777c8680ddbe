#!/usr/bin/env bash
# Test fixture: "start STATEDIR" makes sure a portmapper answers on
# 127.0.0.1, starting rpcbind only when none does and noting that it did;
# "stop STATEDIR" stops only the rpcbind that "start" started.
set -euo pipefail
action=$1
state=$2
mkdir -p "$state"
pidfile=$state/rpcbind.pid
answers() { rpcinfo -p 127.0.0.1 >/dev/null 2>&1; }
PATH=$PATH:/usr/sbin:/sbin

case $action in
start)
  if answers; then
    echo "a portmapper already answers on 127.0.0.1"
    rm -f "$pidfile"
    exit 0
  fi
  command -v rpcbind >/dev/null || { echo "rpcbind is not installed (scripts/deps.sh installs it)"; exit 1; }
  # Foreground mode, so that its pid is the one we stop; detached from the
  # test's output so that ctest does not wait for it.
  setsid rpcbind -f </dev/null >/dev/null 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 50); do
    answers && { echo "started rpcbind (pid $(cat "$pidfile"))"; exit 0; }
    sleep 0.1
  done
  echo "rpcbind did not come up"
  exit 1
  ;;
stop)
  [ -f "$pidfile" ] || { echo "rpcbind was not started by the tests; left alone"; exit 0; }
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  if [ "$(cat /proc/"$pid"/comm 2>/dev/null || true)" = rpcbind ]; then
    kill "$pid"
    for _ in $(seq 50); do [ -d /proc/"$pid" ] || break; sleep 0.1; done
    echo "stopped rpcbind (pid $pid)"
  fi
  ;;
*)
  echo "usage: $0 start|stop STATEDIR" >&2
  exit 2
  ;;
esac
