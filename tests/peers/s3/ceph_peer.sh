#!/bin/bash
# A fresh one-node Ceph cluster with a RADOS Gateway on loopback, for as long as standard
# input stays open:
#   ceph_peer.sh DIR MON_V2_PORT MON_V1_PORT RGW_PORT ACCESS_KEY SECRET_KEY
# Prints "ready RGW_PORT" once the gateway answers (or "failed REASON" and exits 1), then
# waits for end of input and stops every daemon it started, by process id, whatever
# happened. DIR must be empty; it holds the configuration, the stores and the logs.
# Optional environment: CEPH_PEER_FRONTENDS is appended to the gateway's frontend line (for
# example " ssl_endpoint=127.0.0.2:443 ssl_certificate=... ssl_private_key=..."), and
# CEPH_PEER_HOSTNAMES lists the domains under which it serves virtual-hosted buckets.
set -u

dir=$1 mon_v2=$2 mon_v1=$3 rgw_port=$4 access_key=$5 secret_key=$6
conf=$dir/ceph.conf
# Nothing of the cluster may reach the real home folder.
export HOME=$dir
pids=()

stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    pids=()
}
trap stop_all EXIT
trap 'exit 1' INT TERM HUP PIPE

fail() {
    echo "failed $1"
    for log in "$dir"/*.log; do
        [ -f "$log" ] && { echo "== $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}

# Tries the command after it every tenth of a second until it succeeds, for up to $1 seconds:
# generous, since a busy machine starts the daemons slowly. CephPeer waits five minutes in all.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

ceph_cli() {
    timeout 20 ceph -c "$conf" --connect-timeout 10 "$@"
}

fsid=$(cat /proc/sys/kernel/random/uuid)
cat >"$conf" <<EOF
[global]
fsid = $fsid
mon_host = [v2:127.0.0.1:$mon_v2,v1:127.0.0.1:$mon_v1]
public_addr = 127.0.0.1
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
ms_mon_client_mode = crc
run_dir = $dir
admin_socket = $dir/\$name.asok
log_file = $dir/\$name.log
pid_file = $dir/\$name.pid
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
mon_allow_pool_size_one = true
mon_warn_on_pool_no_redundancy = false
osd_crush_chooseleaf_type = 0

[mon]
mon_data = $dir/mon.\$id

[osd]
osd_data = $dir/osd.\$id
# BlueStore on a sparse file, compressing everything: the mostly empty files of the
# large-upload tests take little disk and no memory (an in-memory store would hold them
# twice over).
osd_objectstore = bluestore
bluestore_block_path = $dir/osd.\$id.block
bluestore_block_size = 17179869184
bluestore_block_create = true
bluestore_fsck_on_mkfs = false
bluestore_compression_mode = force
bluestore_compression_algorithm = lz4
bluestore_min_alloc_size = 4096
bluestore_compression_min_blob_size = 1048576
bluestore_compression_max_blob_size = 4194304
osd_memory_target = 1073741824

[client.rgw]
rgw_frontends = beast endpoint=127.0.0.1:$rgw_port${CEPH_PEER_FRONTENDS:-}
rgw_data = $dir/rgw
EOF

monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_v2,v1:127.0.0.1:$mon_v1]" \
    "$dir/monmap" >/dev/null 2>&1 || fail "monmaptool"
ceph-mon -c "$conf" -i a --mkfs --monmap "$dir/monmap" >/dev/null 2>&1 || fail "mon mkfs"
ceph-mon -c "$conf" -i a -f >/dev/null 2>&1 &
pids+=($!)
wait_for 60 ceph_cli mon stat || fail "monitor did not answer"

osd_uuid=$(cat /proc/sys/kernel/random/uuid)
osd_id=$(ceph_cli osd new "$osd_uuid" 2>/dev/null) || fail "osd new"
mkdir -p "$dir/osd.$osd_id"
ceph-osd -c "$conf" -i "$osd_id" --mkfs --osd-uuid "$osd_uuid" >/dev/null 2>&1 ||
    fail "osd mkfs"
ceph-osd -c "$conf" -i "$osd_id" -f >/dev/null 2>&1 &
pids+=($!)
osd_up() { ceph_cli osd stat 2>/dev/null | grep -q "1 up"; }
wait_for 120 osd_up || fail "osd did not come up"

# The user comes first: it also makes the default zone group, which the gateway reads once.
timeout 60 radosgw-admin -c "$conf" user create --uid=tester --display-name=tester \
    --access-key="$access_key" --secret="$secret_key" >/dev/null 2>&1 || fail "user create"
if [ -n "${CEPH_PEER_HOSTNAMES:-}" ]; then
    names=$(printf '"%s",' $CEPH_PEER_HOSTNAMES)
    timeout 60 radosgw-admin -c "$conf" zonegroup get 2>/dev/null |
        sed "s/\"hostnames\": \[\]/\"hostnames\": [${names%,}]/" >"$dir/zonegroup.json" &&
        grep -q "\"hostnames\": \[\"" "$dir/zonegroup.json" &&
        timeout 60 radosgw-admin -c "$conf" zonegroup set --infile "$dir/zonegroup.json" \
            >/dev/null 2>&1 || fail "zone group host names"
fi

mkdir -p "$dir/rgw"
radosgw -c "$conf" -n client.rgw -f >/dev/null 2>&1 &
pids+=($!)
gateway_answers() { curl -s -o /dev/null "http://127.0.0.1:$rgw_port/"; }
wait_for 120 gateway_answers || fail "gateway did not answer"

echo "ready $rgw_port"
# Until the test closes our input (or dies, which closes it too).
cat >/dev/null
