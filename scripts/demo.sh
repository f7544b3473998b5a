#!/usr/bin/env bash
# The tool's main job, end to end on this machine: builds orsinel for a local store, starts a
# fake store (HTTPS, test CA) and s3rver (S3), logs in, uploads a sample zip and a sample APK by
# SLICE and by HTTP, and shows the build ids. Stops everything it started, whatever happens.
# Usage: scripts/demo.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-demo
store_port=${ORSINEL_DEMO_STORE_PORT:-19443}
s3_port=${ORSINEL_DEMO_S3_PORT:-19568}

bash "$here/scripts/setup.sh"
source "$here/scripts/demo/peers.sh"

for port in "$store_port" "$s3_port"; do
    if port_in_use "$port"; then
        echo "Port $port is in use; set ORSINEL_DEMO_STORE_PORT / ORSINEL_DEMO_S3_PORT." >&2
        exit 1
    fi
done

echo "==> Building orsinel for a store on localhost:$store_port and S3 on 127.0.0.1:$s3_port"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORSINEL_BENCH=OFF \
    -DORSINEL_STORE_HOST="localhost:$store_port" \
    -DORSINEL_S3_ENDPOINT="http://127.0.0.1:$s3_port" >/dev/null
cmake --build "$build" -j "$(nproc)" --target orsinel fake_store_server >/dev/null
orsinel=$build/cli_app/entry/orsinel

work=$(mktemp -d "${TMPDIR:-/tmp}/orsinel-demo-XXXXXX")
trap 'stop_peers; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "==> Sample builds, a test CA and the peers (in $work)"
make_samples "$work"
start_peers "$work" "$store_port" "$s3_port"

# The tool runs with its own home and trusts the demo's CA: nothing of yours is touched.
mkdir -p "$work/home" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
run() {
    echo
    echo "\$ orsinel $*"
    set +e
    HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime \
        SSL_CERT_FILE=$work/ca/ca.pem SSL_CERT_DIR= "$orsinel" "$@" | tee "$work/last.out"
    local status=${PIPESTATUS[0]}
    set -e
    echo
    echo "[exit status $status]"
    if ((status != 0)); then
        echo "orsinel failed; the fake store saw:" >&2
        cat "$work/store.log" >&2
        exit "$status"
    fi
    build_id=$(sed -n '/^build id :$/{n;n;p}' "$work/last.out" | tr -d '\r')
}

ids=()
run login -u developer@orsinel.example -p "$DEMO_PASSWORD"
run upload-pc-build -a 42 -d "$work/samples/game.zip" SLICE
ids+=("PC build by SLICE:  $build_id")
run upload-pc-build -a 42 -d "$work/samples/game.zip" HTTP
ids+=("PC build by HTTP:   $build_id")
run upload-apk-build -a 42 -d "$work/samples/game.apk" SLICE
ids+=("APK build by SLICE: $build_id")
run upload-apk-build -a 42 -d "$work/samples/game.apk" HTTP
ids+=("APK build by HTTP:  $build_id")

echo
echo "==> Build ids"
printf '    %s\n' "${ids[@]}"
echo "==> What arrived"
s3_object=$work/s3/orsinel-builds/apps/42/game.zip._S3rver_object
cmp -s "$s3_object" "$work/samples/game.zip" && echo "    s3rver holds apps/42/game.zip, byte for byte"
s3_object=$work/s3/orsinel-builds/apps/42/game.apk._S3rver_object
cmp -s "$s3_object" "$work/samples/game.apk" && echo "    s3rver holds apps/42/game.apk, byte for byte"
echo "    the store received:"
sed -E 's/\?[^ ]*//; s/^/      /' "$work/store.log"  # queries hold the password hash
