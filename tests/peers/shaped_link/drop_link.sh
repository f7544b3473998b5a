#!/bin/sh
# Drops what arrives on the loopback of the namespace it runs in (on_shaped_link.sh's), as a link
# that goes down would: every packet, the TCP segments to and from one port, or only those of the
# connections to that port open now, while new ones get through (as when an address changes).
# With a number of seconds it restores the link after them and returns; with "forever" it returns
# at once and the drop lasts as long as the namespace. Needs root and nft.
# Usage: drop_link.sh <seconds|forever> [all | port <port> | connections-to <port>]
set -eu
[ $# -ge 1 ] || { echo "usage: $0 <seconds|forever> [all | port <port> | connections-to <port>]" >&2; exit 2; }
length=$1
what=${2:-all}
port=${3:-}
case $length in
    forever) ;;
    '' | *[!0-9.]*) echo "$0: seconds must be a number or \"forever\", not \"$length\"" >&2; exit 2 ;;
esac
case $what in
    all) match= ;;
    port)
        [ -n "$port" ] || { echo "$0: which port?" >&2; exit 2; }
        match="tcp sport $port drop
        tcp dport $port" ;;
    connections-to)
        [ -n "$port" ] || { echo "$0: which port?" >&2; exit 2; }
        # The client ends of the connections open to the port now.
        ports=$(ss -Htn state established "( dport = :$port )" |
            awk '{ n = split($3, a, ":"); print a[n] }' | paste -sd, -)
        [ -n "$ports" ] || { echo "$0: no connection to port $port is open" >&2; exit 1; }
        match="tcp sport { $ports } drop
        tcp dport { $ports }" ;;
    *) echo "$0: drop all, a port, or connections-to a port, not \"$what\"" >&2; exit 2 ;;
esac
# A table of its own, first on the input hook: the shaped link's own loss rule stays as it is.
table=link_drop_$$
nft -f - <<RULES
table inet $table {
    chain in {
        type filter hook input priority -10; policy accept;
        $match drop
    }
}
RULES
[ "$length" = forever ] && exit 0
sleep "$length"
nft delete table inet "$table"
