#!/bin/bash
# Uploads one 1 GiB file into the nginx null sink with the transfer manager's driver,
# awscli 2 (Debian), aws 1.45 (pyenv) and ten parallel curl part uploads, printing wall
# time, throughput and peak RSS of each.
# Usage: compare_clients.sh <s3_upload_driver> [size MiB]
set -eu
driver="$1"
size_mib="${2:-1024}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
endpoint="http://127.0.0.1:$port"
file="$work/build.zip"
sink_pid=""
cleanup() {
    [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null && wait "$sink_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$here/../../tests/peers/s3/null_sink.sh" "$work/sink" "$port" &
sink_pid=$!
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$file"
for _ in $(seq 50); do curl -s -o /dev/null "$endpoint/" && break; sleep 0.1; done
bytes=$(stat -c %s "$file")

# Runs a command under /usr/bin/time and prints one result line.
measure() {
    local name="$1"
    shift
    local start end rss
    start=$(date +%s.%N)
    /usr/bin/time -o "$work/rss" -f "%M" "$@" >"$work/out" 2>&1 || echo "$name failed: $(tail -3 "$work/out")"
    rss=$(tail -1 "$work/rss")
    end=$(date +%s.%N)
    awk -v n="$name" -v s="$start" -v e="$end" -v b="$bytes" -v r="$rss" 'BEGIN {
        w = e - s; printf "%-22s wall=%7.3fs throughput=%8.1fMB/s peak_rss=%7.1fMiB\n",
        n, w, b / 1e6 / w, r / 1024 }'
}

export AWS_ACCESS_KEY_ID=NULLKEY AWS_SECRET_ACCESS_KEY=NULLSECRET AWS_DEFAULT_REGION=us-east-1
aws_cp_config="$work/aws.cfg"
cat > "$aws_cp_config" <<CFG
[default]
s3 =
    multipart_chunksize = 50MB
    multipart_threshold = 50MB
    max_concurrent_requests = 10
CFG

curl_parts() {
    local part=$((50 * 1024 * 1024)) count i pids=()
    count=$(((bytes + part - 1) / part))
    for ((i = 0; i < count; i += 10)); do
        pids=()
        for ((j = i; j < i + 10 && j < count; j++)); do
            curl -s -o /dev/null -T "$(printf "%s/part.%03d" "$work" "$j")" \
                "$endpoint/b/k?partNumber=$((j + 1))&uploadId=null-sink" &
            pids+=($!)
        done
        wait "${pids[@]}"
    done
}
export -f curl_parts
export work endpoint file bytes

# The parts for curl are cut beforehand, outside its measurement.
split -b $((50 * 1024 * 1024)) -d -a 3 "$file" "$work/part."
measure "orsinel driver" "$driver" "$endpoint" b k "$file" NULLKEY NULLSECRET 50 500 25
if [ -x /usr/bin/aws ]; then
    AWS_CONFIG_FILE="$aws_cp_config" measure "awscli 2 (Debian)" /usr/bin/aws s3 cp --endpoint-url "$endpoint" "$file" s3://b/k
fi
pyenv_aws="$(command -v aws || true)"
if [ -n "$pyenv_aws" ] && [ "$pyenv_aws" != /usr/bin/aws ]; then
    AWS_CONFIG_FILE="$aws_cp_config" measure "aws $("$pyenv_aws" --version 2>&1 | cut -d' ' -f1 | cut -d/ -f2)" "$pyenv_aws" s3 cp --endpoint-url "$endpoint" "$file" s3://b/k
fi
measure "curl -T x10" bash -c curl_parts
