#!/usr/bin/env bash
# Builds orsinel. Usage: scripts/demo.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build-demo" -G Ninja -DORSINEL_TESTS=OFF -DORSINEL_BENCH=OFF >/dev/null
cmake --build "$here/build-demo" -j "$(nproc)" --target orsinel
"$here/build-demo/cli_app/entry/orsinel" version || true
