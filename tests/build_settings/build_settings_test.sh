#!/usr/bin/env bash
# Each malformed setting stops the configure step with a message naming it; good values reach
# the generated header.
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

configure() {  # folder, -D arguments...
    local folder=$1
    shift
    cmake -S "$source_dir" -B "$folder" -DORSINEL_TESTS=OFF -DORSINEL_BENCH=OFF "$@" >"$folder.log" 2>&1
}

bad_values=(
    "ORSINEL_STORE_HOST=store example.com"
    "ORSINEL_STORE_HOST=host:port"
    "ORSINEL_S3_ENDPOINT=ftp://127.0.0.1:21"
    "ORSINEL_S3_ENDPOINT=http://127.0.0.1"
    "ORSINEL_TOOL_DIR=/usr/bin"
    "ORSINEL_TOOL_DIR=relative/"
    "ORSINEL_LOGIN_SALT=tooShort"
    "ORSINEL_LOGIN_SALT=has-a-dash-in-it-abcdef"
    "ORSINEL_PREHASH_SUFFIX=b3JzaW5lbC1kZXYtc3VmZg"
    "ORSINEL_CLIENT_SECRET=eightchr"
    "ORSINEL_PROFILE_KEY=fifteen-chars.."
    "ORSINEL_PROFILE_IV=has\"quote012345"
    "ORSINEL_PUT_CHUNK_PAUSE_MS=2s"
)
index=0
for setting in "${bad_values[@]}"; do
    index=$((index + 1))
    name=${setting%%=*}
    if configure "$work/bad$index" "-D$setting"; then
        echo "FAIL: configure accepted $setting"
        failures=$((failures + 1))
    elif ! grep -q "$name" "$work/bad$index.log"; then
        echo "FAIL: the error for $setting does not name $name"
        failures=$((failures + 1))
    fi
done

if configure "$work/good" -DORSINEL_STORE_HOST=localhost:18443 -DORSINEL_CLIENT_SECRET=abcdefghi; then
    header="$work/good/generated/orsinel/build_config.h"
    for expected in 'kStoreHost[] = "localhost:18443"' 'kClientSecret[] = "abcdefghi"' \
        'kToolDir[] = "/usr/bin/"'; do
        grep -qF "$expected" "$header" || { echo "FAIL: $header lacks $expected"; failures=$((failures + 1)); }
    done
else
    echo "FAIL: configure refused good settings"
    cat "$work/good.log"
    failures=$((failures + 1))
fi

passed=$(( ${#bad_values[@]} + 1 - failures ))
echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
