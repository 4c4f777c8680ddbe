#!/bin/sh
# The simulator's folders include only downwards: the client mode
# (sim/remote) and the chassis server (sim/server) never include each
# other, the in-process chassis (sim/ but the backend's choice) includes
# neither of them nor the protocol, and the simulated module (sim/module)
# nothing of the chassis. The entry points reach a chassis through
# backend.h only. Usage: layout.sh <source dir of sim>
set -eu
sim="$1"
status=0

headers_of() { for h in "$sim/$1"/*.h; do basename "$h"; done; }

# refuse <what> <folder whose headers are refused> <files...>
refuse() {
    what="$1" folder="$2"
    shift 2
    for name in $(headers_of "$folder"); do
        for f in "$@"; do
            if grep -Eq "^#include \"([a-z_]+/)?$name\"" "$f"; then
                echo "$f includes $folder/$name: $what" >&2
                status=1
            fi
        done
    done
}

refuse "the server does not include the client mode" remote "$sim"/server/*.cpp "$sim"/server/*.h
refuse "the client mode does not include the server" server "$sim"/remote/*.cpp "$sim"/remote/*.h
chassis=$(ls "$sim"/*.cpp "$sim"/*.h | grep -v '/backend\.cpp$')
for folder in remote server protocol; do
    # shellcheck disable=SC2086
    refuse "the in-process chassis includes no transport" "$folder" $chassis
done
for name in $(cd "$sim" && ls *.h); do
    for f in "$sim"/module/*.cpp "$sim"/module/*.h; do
        if grep -Eq "^#include \"(\.\./)?$name\"" "$f" && [ ! -e "$sim/module/$name" ]; then
            echo "$f includes $name: the module includes nothing of the chassis" >&2
            status=1
        fi
    done
done
for f in "$sim/entry_points.cpp" "$sim/control_api.cpp"; do
    if grep -Eq 'remote::|KX_REMOTE|active\(\)|entry_runner\.h|chassis\.h' "$f"; then
        echo "$f: the entry points reach a chassis through backend.h only" >&2
        status=1
    fi
done
exit $status
