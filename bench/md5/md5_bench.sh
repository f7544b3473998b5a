#!/bin/sh
# Runs the MD5 benchmark on a fresh 1 GiB file: md5_bench.sh <build-folder> [size-in-MiB]
set -eu
build=$1
size=${2:-1024}
cmake --build "$build" --target md5_bench >/dev/null
data=$(mktemp "${TMPDIR:-/tmp}/md5-bench-XXXXXX")
trap 'rm -f "$data"' EXIT
rm -f "$data"
"$build/bench/md5_bench" "$data" "$size"
