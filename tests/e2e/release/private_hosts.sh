#!/bin/sh
# Runs a command in network and mount namespaces of its own: only loopback is up, and
# /etc/hosts is an empty private file that the command fills through the path in
# ORSINEL_PRIVATE_HOSTS, so public host names (a store, Amazon S3) lead to peers on loopback.
# Nothing outside sees the namespaces; works nested inside scripts/isolated.sh. Needs root.
# Usage: private_hosts.sh <command> [args...]
set -eu
[ $# -gt 0 ] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
# unshare makes every mount of the new namespace private, so the bind mount never leaks.
exec unshare --net --mount -- sh -c '
    set -eu
    ip link set lo up
    hosts=$(mktemp "${TMPDIR:-/tmp}/orsinel-hosts-XXXXXX")
    trap "rm -f \"\$hosts\"" EXIT
    mount --bind "$hosts" /etc/hosts
    status=0
    ORSINEL_PRIVATE_HOSTS=$hosts "$@" || status=$?
    exit $status' private-hosts "$@"
