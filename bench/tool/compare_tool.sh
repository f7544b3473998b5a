#!/usr/bin/env bash
# The whole tool against what users would otherwise use, on one file in one run:
#   1. orsinel upload-pc-build (SLICE) into the nginx null sink, beside aws s3 cp (awscli 2
#      from Debian, and the pyenv aws 1.x when present) into the same sink, and beside the
#      limit: md5sum of the file plus ten parallel curl -T part uploads into the sink; once
#      over plain HTTP and once over TLS (a test CA that every client trusts);
#   2. the same orsinel upload into s3rver, for the record;
#   3. orsinel version against /bin/true (hyperfine).
# Each line prints wall time, throughput and peak RSS, and the tool's ratios to the others.
# It builds orsinel twice (an http:// and an https:// S3 endpoint), then measures in a network
# namespace of its own (scripts/isolated.sh), so its fixed ports meet no other run.
# ORSINEL_BENCH_BASELINE=<folder> also measures an earlier build in the same rounds: the folder
# holds http/ and https/, each with that build's orsinel (and what it loads from beside it), or is
# a build folder this script made from the earlier code. The two builds then upload in turn,
# ORSINEL_BENCH_PAIRS times each (3), the first to go alternating, and are compared by their
# median wall time and their highest peak RSS.
# Usage: bench/tool/compare_tool.sh [size MiB (1024)] [build folder (build-bench-tool)]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
store_port=${ORSINEL_BENCH_STORE_PORT:-17443}
s3_port=${ORSINEL_BENCH_S3_PORT:-17568}
pairs=${ORSINEL_BENCH_PAIRS:-3}

orsinel_in() {  # folder, scheme: the program copied there alone, or as this script builds it
    if [[ -x $1/$2/orsinel ]]; then
        echo "$1/$2/orsinel"
    else
        echo "$1/$2/cli_app/entry/orsinel"
    fi
}

if [[ ${1:-} != --in-namespace ]]; then
    size_mib=${1:-1024}
    build=$(realpath -m "${2:-$here/build-bench-tool}")
    [[ $pairs =~ ^[1-9][0-9]*$ ]] || { echo "ORSINEL_BENCH_PAIRS must be a count" >&2; exit 2; }
    if [[ -n ${ORSINEL_BENCH_BASELINE:-} ]]; then
        ORSINEL_BENCH_BASELINE=$(realpath -m "$ORSINEL_BENCH_BASELINE")
        export ORSINEL_BENCH_BASELINE
        [[ $ORSINEL_BENCH_BASELINE != "$build" ]] || {
            echo "the baseline is the build folder itself" >&2
            exit 2
        }
        for scheme in http https; do
            [[ -x $(orsinel_in "$ORSINEL_BENCH_BASELINE" $scheme) ]] || {
                echo "no $scheme orsinel in $ORSINEL_BENCH_BASELINE" >&2
                exit 2
            }
        done
    fi
    for scheme in http https; do
        cmake -S "$here" -B "$build/$scheme" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORSINEL_BENCH=OFF \
            -DORSINEL_STORE_HOST="localhost:$store_port" \
            -DORSINEL_S3_ENDPOINT="$scheme://127.0.0.1:$s3_port" >/dev/null
        cmake --build "$build/$scheme" -j "$(nproc)" --target orsinel fake_store_server >/dev/null
    done
    # npm needs the network: before the namespace.
    sh "$here/tests/peers/s3/install_s3rver.sh" "$build/http" >/dev/null
    exec "$here/scripts/isolated.sh" bash "$0" --in-namespace "$size_mib" "$build"
fi
size_mib=$2
build=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/orsinel-bench-XXXXXX")
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

wait_for() {  # file pattern
    for _ in $(seq 1 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "peer did not start: $(cat "$1")" >&2
    return 1
}

# The store: a test CA, an account, and a grant for bucket b under the key prefix k/.
bash "$here/tests/peers/test_ca/make_test_ca.sh" "$work/ca" >/dev/null
grant='{\"data\":{\"accessKeyId\":\"NULLKEY\",\"secretAccessKey\":\"NULLSECRET\",\"sessionToken\":\"s\",'
grant+='\"uploadPath\":\"k/\",\"bucket\":\"b\",\"region\":\"us-east-1\",\"buildCode\":\"BENCH-1\"}}'
cat >"$work/store.json" <<JSON
{"account": {"username": "bench", "password": "bench-pass"},
 "routes": [
  {"method": "POST", "path": "/api/dms/developer-content/tem-upload-info", "status": 200, "body": "$grant"},
  {"method": "POST", "path": "/api/dms/developer-content/update-upload-status", "status": 200, "body": "{}"}
 ]}
JSON
start_store() {
    "$build/http/tests/fake_store_server" --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
        --port "$store_port" --script "$work/store.json" >"$work/store.log" 2>&1 &
    pids+=($!)
    wait_for "$work/store.log" listening
}

mkdir -p "$work/home" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
export SSL_CERT_FILE=$work/ca/ca.pem SSL_CERT_DIR=
start_store
"$build/http/cli_app/entry/orsinel" login -u bench -p bench-pass >/dev/null
stop_all

file=$work/build.zip
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
split -b $((50 * 1024 * 1024)) -d -a 3 "$file" "$work/part."

declare -A walls rsses
measure() {  # key name command...
    local key=$1 name=$2 start end status=0
    shift 2
    start=$(date +%s.%N)
    /usr/bin/time -o "$work/rss" -f "%M" "$@" >"$work/out" 2>&1 || status=$?
    end=$(date +%s.%N)
    ((status == 0)) || echo "$name failed ($status): $(tail -c 300 "$work/out")"
    walls[$key]=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    rsses[$key]=$(awk -v r="$(tail -1 "$work/rss")" 'BEGIN { printf "%.1f", r / 1024 }')
    awk -v n="$name" -v w="${walls[$key]}" -v b="$bytes" -v r="${rsses[$key]}" 'BEGIN {
        printf "%-34s wall=%7.3fs throughput=%8.1fMB/s peak_rss=%7.1fMiB\n", n, w, b / 1e6 / w, r }'
}

ratios() {  # key label: how that build's wall time compares with the others'
    local key=$1 line="   $2: ${rsses[$1]} MiB peak RSS"
    [[ -n ${walls[aws2]:-} ]] && line+=$(awk -v a="${walls[aws2]}" -v o="${walls[$key]}" \
        'BEGIN { printf ", %.2f x faster than awscli 2", a / o }')
    [[ -n ${walls[aws1]:-} ]] && line+=$(awk -v a="${walls[aws1]}" -v o="${walls[$key]}" \
        'BEGIN { printf ", %.2f x faster than aws 1.x", a / o }')
    line+=$(awk -v l="${walls[limit]}" -v o="${walls[$key]}" \
        'BEGIN { printf ", %.3f x the limit", o / l }')
    echo "$line"
}

upload() {  # key name program
    measure "$1" "$2" "$3" upload-pc-build -a 1 -d "$file" SLICE
    grep -q "Uploaded successfully" "$work/out" || echo "   $2 did not report success: $(tail -c 300 "$work/out")"
}

median() {  # numbers...
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# This build and the baseline in turn, each going first in every other pair, so that neither
# always meets the sink fresh or the other's leftovers; then each by its median wall time and
# its highest peak RSS.
against_baseline() {  # scheme
    local after before pair after_walls=() before_walls=() after_rsses=() before_rsses=()
    after=$(orsinel_in "$build" "$1")
    before=$(orsinel_in "$ORSINEL_BENCH_BASELINE" "$1")
    for ((pair = 1; pair <= pairs; pair++)); do
        if ((pair % 2)); then
            upload orsinel "orsinel upload-pc-build SLICE" "$after"
            upload baseline "orsinel baseline SLICE" "$before"
        else
            upload baseline "orsinel baseline SLICE" "$before"
            upload orsinel "orsinel upload-pc-build SLICE" "$after"
        fi
        after_walls+=("${walls[orsinel]}") after_rsses+=("${rsses[orsinel]}")
        before_walls+=("${walls[baseline]}") before_rsses+=("${rsses[baseline]}")
    done
    walls[orsinel]=$(median "${after_walls[@]}") walls[baseline]=$(median "${before_walls[@]}")
    rsses[orsinel]=$(printf '%s\n' "${after_rsses[@]}" | sort -g | tail -1)
    rsses[baseline]=$(printf '%s\n' "${before_rsses[@]}" | sort -g | tail -1)
    awk -v a="${walls[orsinel]}" -v b="${walls[baseline]}" -v ra="${rsses[orsinel]}" \
        -v rb="${rsses[baseline]}" -v n="$pairs" 'BEGIN {
        printf "   against the baseline (median of %d runs each): wall %.3fs vs %.3fs = %+.1f %%, peak RSS %.1f vs %.1f MiB = %+.1f MiB\n",
            n, a, b, (a / b - 1) * 100, ra, rb, ra - rb }'
}

limit() {  # what the tool cannot beat: hash the file, then send its parts ten at a time
    md5sum "$file" >/dev/null
    local parts=("$work"/part.*) i j
    for ((i = 0; i < ${#parts[@]}; i += 10)); do
        local batch=()
        for ((j = i; j < i + 10 && j < ${#parts[@]}; j++)); do
            curl -s -o /dev/null --cacert "$work/ca/ca.pem" -T "${parts[j]}" \
                "$endpoint/b/k?partNumber=$((j + 1))&uploadId=null-sink" &
            batch+=($!)
        done
        wait "${batch[@]}"
    done
}
export -f limit
export file work

aws_config=$work/aws.cfg
printf '[default]\ns3 =\n    multipart_chunksize = 50MB\n    multipart_threshold = 50MB\n    max_concurrent_requests = 10\n' >"$aws_config"
export AWS_ACCESS_KEY_ID=NULLKEY AWS_SECRET_ACCESS_KEY=NULLSECRET AWS_DEFAULT_REGION=us-east-1
other_aws=$(command -v aws || true)

null_sink_round() {  # scheme, extra null_sink.sh arguments...
    local scheme=$1
    shift
    export endpoint=$scheme://127.0.0.1:$s3_port
    walls=() rsses=()
    echo "== $size_mib MiB into the nginx null sink over $([[ $scheme == https ]] && echo TLS || echo plain HTTP)"
    start_store
    mkdir -p "$work/sink-$scheme"
    bash "$here/tests/peers/s3/null_sink.sh" "$work/sink-$scheme" "$s3_port" "$@" &
    pids+=($!)
    for _ in $(seq 1 50); do curl -s -o /dev/null --cacert "$work/ca/ca.pem" "$endpoint/" && break; sleep 0.1; done
    if [[ -n ${ORSINEL_BENCH_BASELINE:-} ]]; then
        against_baseline "$scheme"
    else
        upload orsinel "orsinel upload-pc-build SLICE" "$(orsinel_in "$build" "$scheme")"
    fi
    local cp_args=(s3 cp --endpoint-url "$endpoint" --ca-bundle "$work/ca/ca.pem" "$file" s3://b/k/build.zip)
    if [[ -x /usr/bin/aws ]]; then
        AWS_CONFIG_FILE=$aws_config measure aws2 "aws s3 cp ($(/usr/bin/aws --version 2>&1 | cut -d' ' -f1))" \
            /usr/bin/aws "${cp_args[@]}"
    fi
    if [[ -n $other_aws && $other_aws != /usr/bin/aws ]]; then
        AWS_CONFIG_FILE=$aws_config measure aws1 "aws s3 cp ($("$other_aws" --version 2>&1 | cut -d' ' -f1))" \
            "$other_aws" "${cp_args[@]}"
    fi
    measure limit "limit: md5sum + curl -T x10" bash -c limit
    ratios orsinel orsinel
    [[ -z ${walls[baseline]:-} ]] || ratios baseline baseline
    stop_all
}

null_sink_round http
null_sink_round https "$work/ca/server.pem" "$work/ca/server.key"

echo "== $size_mib MiB into s3rver (for the record)"
start_store
mkdir -p "$work/s3"
node "$here/tests/peers/s3/s3rver_peer.js" --detached "$build/http/s3rver-peer/node_modules" "$work/s3" b \
    --port "$s3_port" NULLKEY:NULLSECRET </dev/null >"$work/s3.log" 2>&1 &
pids+=($!)
wait_for "$work/s3.log" ready
measure s3rver "orsinel upload-pc-build SLICE" "$build/http/cli_app/entry/orsinel" upload-pc-build -a 1 -d "$file" SLICE
cmp -s "$file" "$work/s3/b/k/build.zip._S3rver_object" && echo "   (s3rver holds the file byte for byte)"
stop_all

echo "== orsinel version against /bin/true"
# hyperfine parts its command at blanks; the quotes keep a build folder's blanks in the path.
hyperfine -N -i --warmup 20 --runs 300 "'$build/http/cli_app/entry/orsinel' version" /bin/true 2>&1 |
    grep -E "Benchmark|Time \(mean|Range"
