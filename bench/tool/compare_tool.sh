#!/usr/bin/env bash
# The whole tool against what users would otherwise use, on one file in one run:
#   1. orsinel upload-pc-build (SLICE) into the nginx null sink, beside aws s3 cp (awscli 2
#      from Debian, and the pyenv aws 1.x when present) into the same sink, and beside the
#      limit: md5sum of the file plus ten parallel curl -T part uploads into the sink;
#   2. the same orsinel upload into s3rver, for the record;
#   3. orsinel version against /bin/true (hyperfine).
# Each line prints wall time, throughput and peak RSS.
# Usage: bench/tool/compare_tool.sh [size MiB (1024)] [build folder (build-bench-tool)]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=${1:-1024}
build=${2:-$here/build-bench-tool}
store_port=${ORSINEL_BENCH_STORE_PORT:-17443}
s3_port=${ORSINEL_BENCH_S3_PORT:-17568}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORSINEL_BENCH=OFF \
    -DORSINEL_STORE_HOST="localhost:$store_port" \
    -DORSINEL_S3_ENDPOINT="http://127.0.0.1:$s3_port" >/dev/null
cmake --build "$build" -j "$(nproc)" --target orsinel fake_store_server >/dev/null
orsinel=$build/cli_app/entry/orsinel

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
"$build/tests/fake_store_server" --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
    --port "$store_port" --script "$work/store.json" >"$work/store.log" 2>&1 &
pids+=($!)
wait_for "$work/store.log" listening

mkdir -p "$work/home" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
export SSL_CERT_FILE=$work/ca/ca.pem SSL_CERT_DIR=
"$orsinel" login -u bench -p bench-pass >/dev/null

file=$work/build.zip
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
split -b $((50 * 1024 * 1024)) -d -a 3 "$file" "$work/part."

measure() {  # name command...
    local name=$1 start end status=0
    shift
    start=$(date +%s.%N)
    /usr/bin/time -o "$work/rss" -f "%M" "$@" >"$work/out" 2>&1 || status=$?
    end=$(date +%s.%N)
    ((status == 0)) || echo "$name failed ($status): $(tail -c 300 "$work/out")"
    awk -v n="$name" -v s="$start" -v e="$end" -v b="$bytes" -v r="$(tail -1 "$work/rss")" 'BEGIN {
        w = e - s; printf "%-34s wall=%7.3fs throughput=%8.1fMB/s peak_rss=%7.1fMiB\n",
        n, w, b / 1e6 / w, r / 1024 }'
}

limit() {  # what the tool cannot beat: hash the file, then send its parts ten at a time
    md5sum "$file" >/dev/null
    local parts=("$work"/part.*) i j
    for ((i = 0; i < ${#parts[@]}; i += 10)); do
        local batch=()
        for ((j = i; j < i + 10 && j < ${#parts[@]}; j++)); do
            curl -s -o /dev/null -T "${parts[j]}" \
                "http://127.0.0.1:$s3_port/b/k?partNumber=$((j + 1))&uploadId=null-sink" &
            batch+=($!)
        done
        wait "${batch[@]}"
    done
}
export -f limit
export file work s3_port

echo "== $size_mib MiB into the nginx null sink"
bash "$here/tests/peers/s3/null_sink.sh" "$work/sink" "$s3_port" &
pids+=($!)
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$s3_port/" && break; sleep 0.1; done
measure "orsinel upload-pc-build SLICE" "$orsinel" upload-pc-build -a 1 -d "$file" SLICE
aws_config=$work/aws.cfg
printf '[default]\ns3 =\n    multipart_chunksize = 50MB\n    multipart_threshold = 50MB\n    max_concurrent_requests = 10\n' >"$aws_config"
export AWS_ACCESS_KEY_ID=NULLKEY AWS_SECRET_ACCESS_KEY=NULLSECRET AWS_DEFAULT_REGION=us-east-1
if [[ -x /usr/bin/aws ]]; then
    AWS_CONFIG_FILE=$aws_config measure "aws s3 cp ($(/usr/bin/aws --version 2>&1 | cut -d' ' -f1))" \
        /usr/bin/aws s3 cp --endpoint-url "http://127.0.0.1:$s3_port" "$file" s3://b/k/build.zip
fi
other_aws=$(command -v aws || true)
if [[ -n $other_aws && $other_aws != /usr/bin/aws ]]; then
    AWS_CONFIG_FILE=$aws_config measure "aws s3 cp ($("$other_aws" --version 2>&1 | cut -d' ' -f1))" \
        "$other_aws" s3 cp --endpoint-url "http://127.0.0.1:$s3_port" "$file" s3://b/k/build.zip
fi
measure "limit: md5sum + curl -T x10" bash -c limit
stop_all

echo "== $size_mib MiB into s3rver (for the record)"
"$build/tests/fake_store_server" --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
    --port "$store_port" --script "$work/store.json" >"$work/store.log" 2>&1 &
pids+=($!)
wait_for "$work/store.log" listening
modules=$(sh "$here/tests/peers/s3/install_s3rver.sh" "$build")
mkdir -p "$work/s3"
node "$here/tests/peers/s3/s3rver_peer.js" --detached "$modules" "$work/s3" b --port "$s3_port" \
    NULLKEY:NULLSECRET </dev/null >"$work/s3.log" 2>&1 &
pids+=($!)
wait_for "$work/s3.log" ready
measure "orsinel upload-pc-build SLICE" "$orsinel" upload-pc-build -a 1 -d "$file" SLICE
cmp -s "$file" "$work/s3/b/k/build.zip._S3rver_object" && echo "   (s3rver holds the file byte for byte)"
stop_all

echo "== orsinel version against /bin/true"
hyperfine -N -i --warmup 20 --runs 300 "$orsinel version" /bin/true 2>&1 |
    grep -E "Benchmark|Time \(mean|Range"
