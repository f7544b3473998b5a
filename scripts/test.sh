#!/usr/bin/env bash
# Checks the tree's formatting, builds the tool with the test settings and runs every test: the
# normal build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, the fuzz
# targets, and the threaded tests under ThreadSanitizer. Tests run in a network namespace of
# their own (scripts/isolated.sh), so runs on one machine never meet on the fixed test ports. A formatting offence fails the run like a failed test,
# after the tests. Usage: scripts/test.sh [build-root]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$here/build-test}
jobs=$(nproc)

bash "$here/scripts/setup.sh"

status=0
echo "=== formatting"
if ! bash "$here/scripts/check-format.sh"; then
    status=1
fi

test_settings=(
    -DORSINEL_STORE_HOST=localhost:18443
    -DORSINEL_S3_ENDPOINT=http://127.0.0.1:14568
    -DORSINEL_PUT_CHUNK_PAUSE_MS=100
    -DORSINEL_WERROR=ON
)

configure_and_build() {  # folder, build target, extra cmake arguments...
    local folder=$1 target=$2
    shift 2
    cmake -S "$here" -B "$folder" -G Ninja "${test_settings[@]}" "$@" >/dev/null
    cmake --build "$folder" -j "$jobs" --target "$target"
    # The tests run without network (their own namespace): the npm test peer comes first.
    sh "$here/tests/peers/s3/install_s3rver.sh" "$folder" >/dev/null
}

run_tests() {  # title, folder, ctest arguments...
    local title=$1 folder=$2
    shift 2
    echo "=== $title"
    if ! "$here/scripts/isolated.sh" ctest --test-dir "$folder" -j "$jobs" --output-on-failure --timeout 900 "$@"; then
        status=1
    fi
}

configure_and_build "$root/normal" all -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests "normal build" "$root/normal"

configure_and_build "$root/asan" all -DCMAKE_BUILD_TYPE=Debug -DORSINEL_SANITIZE=address -DORSINEL_BENCH=OFF
# The shaped tests wait for a slow link, not the CPU: the normal build runs them.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests "AddressSanitizer + UndefinedBehaviorSanitizer" "$root/asan" -LE 'heavy|ceph|shaped'

# Every reader of outside input under libFuzzer (clang), a minute per target.
echo "=== fuzz targets"
if ! "$here/scripts/isolated.sh" bash "$here/scripts/fuzz.sh" 60 "$root/fuzz"; then
    status=1
fi

# Only what the threaded tests need: the other stages build everything.
configure_and_build "$root/tsan" tsan_tests -DCMAKE_BUILD_TYPE=Debug -DORSINEL_SANITIZE=thread \
    -DORSINEL_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_tests "ThreadSanitizer" "$root/tsan" -L tsan

exit $status
