#!/usr/bin/env bash
# The S3 layer (bench/s3/upload_driver.cpp: the tool's transfer settings and its one retry of the
# whole transfer) beside `aws s3 cp` (awscli 2, /usr/bin/aws: 50 MiB parts, 10 in flight), each
# uploading to s3rver over a shaped link of its own (tests/peers/shaped_link) on which every
# packet is dropped for a while, 15 s into the transfer, then let through again:
#   single: one put of 6 MiB at 1 Mbit/s;  multipart: 120 MiB in 3 parts at 20 Mbit/s.
# The drop "flap" instead takes the link down for 4 s in every 12 s, from 15 s to 3 minutes into
# a multipart upload of 300 MiB in 6 parts at 20 Mbit/s (the case "flapping").
# ORSINEL_BENCH_SENDERS ("loss") names the TCP senders of the links, each run with each: "loss"
# (backs off on loss) and "bbr".
# Prints one line per run (wall time, outcome, the requests s3rver completed more than once and,
# for orsinel, the requests it signed), then a table per drop and case: each client's median wall
# time, outcomes and resends (orsinel's: requests sent again, as it counts them; awscli's: those
# s3rver completed twice, all that can be seen of it), and the ratio of the medians. Every run has a network namespace of its own, so
# ORSINEL_BENCH_JOBS (4) of them go side by side. Needs root, tc, nft, node and /usr/bin/aws.
# Usage: bench/s3/drop_compare.sh <build folder> [drops in s, or flap ("8 25 45")] [runs (1)]
#        (the build folder holds bench/s3_upload_driver and s3rver; it builds the driver and
#        installs s3rver there)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
start_after=15

if [[ ${1:-} == --run ]]; then
    # One run, inside its namespace: --run <client> <case> <drop s> <driver> <node_modules>
    client=$2 case_name=$3 drop=$4 driver=$5 modules=$6
    work=$(mktemp -d "${TMPDIR:-/tmp}/orsinel-drop-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    size_mib=6
    [[ $case_name == multipart ]] && size_mib=120
    [[ $case_name == flapping ]] && size_mib=300
    head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/build.zip"
    mkdir -p "$work/s3"
    coproc S3 { exec node "$here/tests/peers/s3/s3rver_peer.js" "$modules" "$work/s3" b KEY:SECRET 2>/dev/null; }
    read -r -t 60 -u "${S3[0]}" ready port
    [[ $ready == ready ]] || { echo "RESULT $client $case_name $drop s3rver-did-not-start"; exit 0; }
    endpoint=http://127.0.0.1:$port
    printf '[default]\ns3 =\n    multipart_chunksize = 50MB\n    multipart_threshold = 50MB\n    max_concurrent_requests = 10\n' >"$work/aws.cfg"
    begin=$(date +%s.%N)
    if [[ $client == orsinel ]]; then
        "$driver" "$endpoint" b k "$work/build.zip" KEY SECRET 50 500 25 >"$work/out" 2>&1 &
    else
        AWS_CONFIG_FILE=$work/aws.cfg AWS_ACCESS_KEY_ID=KEY AWS_SECRET_ACCESS_KEY=SECRET \
            AWS_DEFAULT_REGION=us-east-1 \
            /usr/bin/aws s3 cp --only-show-errors --endpoint-url "$endpoint" "$work/build.zip" s3://b/k >"$work/out" 2>&1 &
    fi
    pid=$!
    sleep "$start_after"
    if [[ $drop == flap ]]; then
        while kill -0 "$pid" 2>/dev/null &&
            (($(awk -v b="$begin" -v n="$(date +%s.%N)" 'BEGIN { print (n - b < 180) }'))); do
            bash "$here/tests/peers/shaped_link/drop_link.sh" 4 all
            sleep 8
        done
    elif kill -0 "$pid" 2>/dev/null; then
        bash "$here/tests/peers/shaped_link/drop_link.sh" "$drop" all
    fi
    status=0
    wait "$pid" || status=$?
    end=$(date +%s.%N)
    echo counts >&"${S3[1]}"
    read -r -t 30 -u "${S3[0]}" counts || counts=none
    # Completed requests beyond one per part: the put, or each part's count less one.
    resends=$(awk -v c="$counts" 'BEGIN {
        n = split(c, f, " "); r = 0
        for (i = 1; i <= n; i++) {
            if (f[i] ~ /^put=/) { v = substr(f[i], 5) + 0; if (v > 1) r += v - 1 }
            if (f[i] ~ /^parts=/) {
                m = split(substr(f[i], 7), p, ",")
                for (j = 1; j <= m; j++) { split(p[j], q, ":"); if (q[2] > 1) r += q[2] - 1 }
            }
        }
        print r }')
    extra=$(grep -o 'requests=[0-9]* retried=[a-z]*' "$work/out" || true)
    wall=$(awk -v b="$begin" -v e="$end" 'BEGIN { printf "%.1f", e - b }')
    echo "RESULT $client $case_name $drop/${ORSINEL_SENDER:-loss} exit=$status wall=$wall resends=$resends $extra [$counts]"
    [[ $status == 0 ]] || tail -c 400 "$work/out" | sed 's/^/    /' >&2
    exit 0
fi

build=$(realpath -m "${1:?usage: $0 <build folder> [drops] [runs]}")
drops=${2:-8 25 45}
runs=${3:-1}
jobs=${ORSINEL_BENCH_JOBS:-4}
senders=${ORSINEL_BENCH_SENDERS:-loss}
[[ -x /usr/bin/aws ]] || { echo "no /usr/bin/aws (Debian's awscli)" >&2; exit 2; }
cmake --build "$build" --target s3_upload_driver >/dev/null
modules=$(sh "$here/tests/peers/s3/install_s3rver.sh" "$build")
driver=$build/bench/s3_upload_driver

results=$(mktemp)
trap 'rm -f "$results"' EXIT
{
    for ((run = 1; run <= runs; run++)); do
        for sender in $senders; do
            for drop in $drops; do
                cases="single multipart"
                [[ $drop == flap ]] && cases=flapping
                for case_name in $cases; do
                    for client in orsinel awscli; do
                        echo "$case_name $client $drop $sender"
                    done
                done
            done
        done
    done
} | xargs -P "$jobs" -L 1 bash -c '
    driver=$1 modules=$2 case_name=$3 client=$4 drop=$5 sender=$6
    rate=1mbit
    [[ $case_name != single ]] && rate=20mbit
    ORSINEL_SENDER=$sender sh "$0/tests/peers/shaped_link/on_shaped_link.sh" --sender "$sender" \
        "$rate" 0 bash "$0/bench/s3/drop_compare.sh" --run "$client" "$case_name" "$drop" \
        "$driver" "$modules"
    ' "$here" "$driver" "$modules" 2>&1 | tee -a "$results" | grep --line-buffered RESULT

echo
printf '%-11s %-10s | %-28s | %-28s | %s\n' drop/sender case "orsinel S3 layer" "aws s3 cp (awscli 2)" "orsinel / awscli"
grep '^RESULT' "$results" | awk '
    function median(list,   n, v, i, j, t) {
        n = split(list, v, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    {
        key = $4 " " $3; client = $2
        sub("exit=", "", $5); sub("wall=", "", $6); sub("resends=", "", $7)
        again = $7
        if (client == "orsinel") {
            sub("requests=", "", $8)
            again = $8 - ($3 == "single" ? 1 : $3 == "multipart" ? 5 : 8)
        }
        walls[key, client] = walls[key, client] " " $6
        fails[key, client] += ($5 != 0)
        resends[key, client] = resends[key, client] (resends[key, client] == "" ? "" : ",") again
        runs[key, client]++
        keys[key] = 1
    }
    END {
        for (key in keys) {
            split(key, k, " ")
            line = sprintf("%-11s %-10s", k[1], k[2])
            for (c = 1; c <= 2; c++) {
                client = c == 1 ? "orsinel" : "awscli"
                m[c] = median(walls[key, client])
                line = line sprintf(" | %6.1f s, %d/%d ok, resends %-6s", m[c], runs[key, client] - fails[key, client], runs[key, client], resends[key, client])
            }
            print line sprintf(" | %.2f", m[1] / m[2])
        }
    }' | sort -n
