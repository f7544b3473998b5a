#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so test peers on the
# fixed ports of the build settings never meet those of another run on the same machine.
# Nothing in it reaches the network: download what the command needs before calling this.
# Usage: scripts/isolated.sh <command> [args...]
set -euo pipefail
(($#)) || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
if ! unshare --net true 2>/dev/null; then
    echo "$0: cannot create a network namespace (run as root, or with unprivileged user namespaces)" >&2
    exit 1
fi
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' isolated "$@"
