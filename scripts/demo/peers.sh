# Sample builds and local peers of the demo; sourced by scripts/demo.sh ($here, $build set).
# shellcheck shell=bash

DEMO_PASSWORD=demo-Pass-1
DEMO_KEY_ID=DEMOKEY
DEMO_SECRET=demosecret
peer_pids=()

port_in_use() {  # port
    ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
}

make_samples() {  # work folder
    local work=$1
    mkdir -p "$work/samples/game" "$work/ca" "$work/apks"
    bash "$here/tests/peers/test_ca/make_test_ca.sh" "$work/ca" >/dev/null
    head -c $((12 * 1024 * 1024)) /dev/urandom >"$work/samples/game/assets.pak"
    echo "orsinel demo game" >"$work/samples/game/README.txt"
    (cd "$work/samples/game" && zip -q -r ../game.zip .)
    sh "$here/tests/peers/apk/make_apks.sh" "$work/apks" >/dev/null
    cp "$work/apks/good.apk" "$work/samples/game.apk"
}

store_script() {  # store port
    local grant='{\"data\":{\"accessKeyId\":\"'$DEMO_KEY_ID'\",\"secretAccessKey\":\"'$DEMO_SECRET'\",'
    grant+='\"sessionToken\":\"demo-session\",\"uploadPath\":\"apps/42/\",\"bucket\":\"orsinel-builds\",'
    grant+='\"region\":\"us-east-1\",\"buildCode\":\"DEMO-SLICE-1001\"}}'
    local url='{\"data\":{\"files\":[\"https://localhost:'$1'/presigned/apps/42?signature=demo\"],'
    url+='\"buildCode\":\"DEMO-HTTP-2002\"}}'
    cat <<JSON
{"account": {"username": "developer@orsinel.example", "password": "$DEMO_PASSWORD"},
 "routes": [
  {"method": "POST", "path": "/api/dms/developer-content/tem-upload-info", "status": 200, "body": "$grant"},
  {"method": "POST", "path": "/api/dms/developer-content/get-upload-url", "status": 200, "body": "$url"},
  {"method": "POST", "path": "/api/dms/developer-content/update-upload-status", "status": 200, "body": "{}"}
 ]}
JSON
}

wait_for_line() {  # file pattern what
    for _ in $(seq 1 300); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "$3 did not start:" >&2
    cat "$1" >&2
    return 1
}

start_peers() {  # work store-port s3-port
    local work=$1
    store_script "$2" >"$work/store.json"
    "$build/tests/fake_store_server" --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
        --port "$2" --script "$work/store.json" >"$work/store.log" 2>&1 &
    peer_pids+=($!)
    wait_for_line "$work/store.log" "listening" "The fake store"

    local modules
    modules=$(sh "$here/tests/peers/s3/install_s3rver.sh" "$build")
    mkdir -p "$work/s3"
    node "$here/tests/peers/s3/s3rver_peer.js" --detached "$modules" "$work/s3" orsinel-builds \
        --port "$3" "$DEMO_KEY_ID:$DEMO_SECRET" </dev/null >"$work/s3.log" 2>&1 &
    peer_pids+=($!)
    wait_for_line "$work/s3.log" "ready" "s3rver"
    echo "    fake store on https://localhost:$2, s3rver on http://127.0.0.1:$3"
}

stop_peers() {
    local pid
    for pid in "${peer_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    peer_pids=()
}
