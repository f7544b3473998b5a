#!/usr/bin/env bash
# Runs a built test tree's suite with a busy loop per core beside it, as on a shared CI host, and
# stops at the first pass that fails. The tests run in a network namespace of their own
# (scripts/isolated.sh). Prints the time of every pass.
# Usage: scripts/stress-test.sh [-b build-folder] [-n passes] [-j test-jobs] [-l busy-loops]
#                               [-- extra ctest arguments...]
# Defaults: build-test/normal (as scripts/test.sh makes it), 1 pass, as many jobs and loops as
# cores. For a sanitizer tree, set its *SAN_OPTIONS and label filter as scripts/test.sh does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-test/normal
passes=1
jobs=$(nproc)
loops=$(nproc)

usage() {
    echo "usage: $0 [-b build-folder] [-n passes] [-j test-jobs] [-l busy-loops] [-- ctest arguments]" >&2
    exit 2
}
while getopts b:n:j:l:h option; do
    case $option in
        b) build=$OPTARG ;;
        n) passes=$OPTARG ;;
        j) jobs=$OPTARG ;;
        l) loops=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
for number in "$passes" "$jobs" "$loops"; do
    [[ $number =~ ^[0-9]+$ ]] || usage
done
[[ -f $build/CTestTestfile.cmake ]] || { echo "$0: no test tree in $build" >&2; exit 2; }

# Each loop also ends by itself once this script is gone, however it ended.
busy=()
stop_busy_loops() {
    ((${#busy[@]})) || return 0
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
}
trap stop_busy_loops EXIT
trap 'exit 130' INT TERM HUP
for _ in $(seq "$loops"); do
    sh -c 'while kill -0 "$1" 2>/dev/null; do :; done' busy-loop $$ &
    busy+=($!)
done

total=$SECONDS
for pass in $(seq "$passes"); do
    echo "=== pass $pass of $passes: $jobs test jobs beside $loops busy loops"
    start=$SECONDS
    if ! "$here/scripts/isolated.sh" ctest --test-dir "$build" -j "$jobs" --output-on-failure \
        --timeout 900 "$@"; then
        echo "=== pass $pass failed after $((SECONDS - start)) s"
        exit 1
    fi
    echo "=== pass $pass passed in $((SECONDS - start)) s"
done
echo "=== $passes of $passes passes passed in $((SECONDS - total)) s"
