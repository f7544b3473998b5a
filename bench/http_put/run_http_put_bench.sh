#!/bin/sh
# Builds and runs the PUT benchmark of a build folder: run_http_put_bench.sh <build> [bytes]
set -eu
build=${1:?usage: run_http_put_bench.sh <build folder> [file size in bytes]}
cmake --build "$build" --target http_put_bench >/dev/null
exec "$build/bench/http_put_bench" "${2:-40000000}"
