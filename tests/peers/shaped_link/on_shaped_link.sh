#!/bin/sh
# Runs a command in a network namespace of its own whose loopback is a slow, optionally lossy
# link: MTU 1500, a token bucket of <rate> (tc's notation, "200kbit"), and with <loss> above 0
# that percentage of TCP segments lost at random. Senders start with a send queue of two
# megabytes, whatever the host's defaults, and back off on loss (cubic, or reno where the
# namespace cannot choose it), or with --sender bbr probe the link's rate as the host's default
# may. --resend-floor <ms> makes TCP wait at least that long before it resends, as on a link whose
# round trips vary widely. Every peer of the command must run inside, and the shaping slows
# nothing outside; works nested inside scripts/isolated.sh. Needs root.
# The command sees ORSINEL_SHAPED_LINK=<rate>/<loss>[/bbr][/floor<ms>ms].
# Exit status: the command's, or 77 with the reason on standard error when the namespace, the
# qdisc, the TCP settings or the drop rule cannot be made.
# Usage: on_shaped_link.sh [--sender loss|bbr] [--resend-floor <ms>] <rate> <loss> <command> [args...]
set -eu
sender=loss
floor=0
while [ $# -gt 0 ]; do
    case $1 in
        --sender) sender=${2:-}; shift 2 ;;
        --resend-floor) floor=${2:-}; shift 2 ;;
        *) break ;;
    esac
done
case $sender in
    loss | bbr) ;;
    *) echo "$0: the sender is loss or bbr, not \"$sender\"" >&2; exit 2 ;;
esac
case $floor in
    '' | *[!0-9]*) echo "$0: the resend floor is whole milliseconds, not \"$floor\"" >&2; exit 2 ;;
esac
[ $# -gt 2 ] || { echo "usage: $0 [--sender loss|bbr] [--resend-floor <ms>] <rate> <loss percent> <command> [args...]" >&2; exit 2; }
case $2 in
    '' | *[!0-9]*) echo "$0: loss must be a whole percentage, not \"$2\"" >&2; exit 2 ;;
esac
if ! unshare --net true 2>/dev/null; then
    echo "$0: cannot create a network namespace (needs root)" >&2
    exit 77
fi
exec unshare --net -- sh -c '
    set -eu
    sender=$1
    floor=$2
    rate=$3
    loss=$4
    shift 4
    cannot() {
        echo "on_shaped_link.sh: $*" >&2
        exit 77
    }
    ip link set lo up || cannot "cannot bring up loopback (ip from iproute2)"
    ip link set lo mtu 1500 || cannot "cannot set the loopback MTU"
    # One segment a packet, so that the drop rule below loses segments, not runs of them.
    ip link set lo gso_max_segs 1 || cannot "cannot limit segmentation offload on loopback"
    # By default a sender that backs off on loss, whatever the host prefers: a rate-probing one
    # (bbr) takes the bursts of the bucket over a loopback without delay for a far faster path,
    # keeps the queue overflowing and resends much of what it sends, until acknowledgements pause
    # for longer than any silence limit. Tests of how the program meets either sender ask for
    # bbr. A nested namespace may only choose among the allowed ones, where reno always is.
    if [ "$sender" = bbr ]; then
        echo bbr >/proc/sys/net/ipv4/tcp_congestion_control ||
            cannot "cannot choose bbr as the TCP congestion control (not allowed here)"
    else
        echo cubic >/proc/sys/net/ipv4/tcp_congestion_control 2>/dev/null ||
            echo reno >/proc/sys/net/ipv4/tcp_congestion_control ||
            cannot "cannot choose the TCP congestion control"
    fi
    if [ "$floor" -gt 0 ]; then
        # On the routes of the loopback addresses, which every connection here takes.
        for route in 127.0.0.0/8 127.0.0.1; do
            ip route replace local "$route" dev lo proto kernel scope host src 127.0.0.1 \
                table local rto_min "${floor}ms" || cannot "cannot set the resend floor (ip route rto_min)"
        done
    fi
    # Room for two megabytes in each send queue from the start, as the kernel grows it for a link
    # that takes long to answer: the program hands over far more than the link has carried, and
    # the peer acknowledges the rest long after the last byte was written.
    echo "4096 2097152 4194304" >/proc/sys/net/ipv4/tcp_wmem ||
        cannot "cannot set the TCP send buffer sizes"
    # A short queue (latency) as on a real uplink, so that the sender sees drops and backs off.
    tc qdisc add dev lo root tbf rate "$rate" burst 32kb latency 500ms ||
        cannot "no token bucket qdisc on loopback (tc from iproute2, kernel sch_tbf)"
    if [ "$loss" -gt 0 ]; then
        command -v nft >/dev/null 2>&1 || cannot "no nft to drop segments (package nftables)"
        # Dropped as they arrive, past the bucket: a sender whose segment is refused on its way
        # out only sees a send that failed and tries it again, while a segment lost on the
        # link must be noticed missing and sent again, as on a real one.
        nft -f - <<RULES || cannot "cannot add an nftables drop rule (kernel nf_tables)"
table inet shaped_link {
    chain in {
        type filter hook input priority 0; policy accept;
        meta l4proto tcp numgen random mod 100 < $loss drop
    }
}
RULES
    fi
    ORSINEL_SHAPED_LINK="$rate/$loss"
    [ "$sender" = loss ] || ORSINEL_SHAPED_LINK="$ORSINEL_SHAPED_LINK/$sender"
    [ "$floor" -eq 0 ] || ORSINEL_SHAPED_LINK="$ORSINEL_SHAPED_LINK/floor${floor}ms"
    export ORSINEL_SHAPED_LINK
    exec "$@"' on-shaped-link "$sender" "$floor" "$@"
