#!/bin/sh
# Runs a command in mount and network namespaces of its own whose /etc/resolv.conf names the name
# servers at <address>,... on the namespace's loopback (127.0.0.0/8), in that order, queried as
# glibc's defaults have it: five seconds a try, two tries of each. The command starts the servers
# itself. Works nested inside scripts/isolated.sh. Needs root.
# The command sees ORSINEL_NAME_SERVERS=<address>,...
# Exit status: the command's, or 77 with the reason on standard error when the namespaces or the
# file cannot be made.
# Usage: with_name_server.sh <address>[,<address>...] <command> [args...]
set -eu
[ $# -gt 1 ] || { echo "usage: $0 <address>[,<address>...] <command> [args...]" >&2; exit 2; }
if ! unshare --mount --net true 2>/dev/null; then
    echo "$0: cannot create mount and network namespaces (needs root)" >&2
    exit 77
fi
exec unshare --mount --net -- sh -c '
    set -eu
    addresses=$1
    shift
    cannot() {
        echo "with_name_server.sh: $*" >&2
        exit 77
    }
    ip link set lo up || cannot "cannot bring up loopback (ip from iproute2)"
    conf=$(mktemp) || cannot "cannot make a file for resolv.conf"
    for address in $(echo "$addresses" | tr , " "); do
        echo "nameserver $address"
    done >"$conf"
    echo "options timeout:5 attempts:2" >>"$conf"
    # The mount keeps the file while its name goes.
    mount --bind "$conf" /etc/resolv.conf || cannot "cannot mount a resolv.conf of its own"
    rm -f "$conf"
    ORSINEL_NAME_SERVERS=$addresses
    export ORSINEL_NAME_SERVERS
    exec "$@"' with-name-server "$@"
