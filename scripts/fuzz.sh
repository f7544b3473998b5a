#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan) and runs each one for the given time
# from its seed corpus in tests/fuzz/corpus/<name>/ (on a scratch copy: new inputs never land in
# the tree) and the reproducers of earlier findings in tests/fuzz/regressions/<name>/. Targets run in parallel, up to FUZZ_JOBS at once (default: the number of cores).
# Prints the executions per target; exits 1 on any finding and keeps its reproducer.
# Needs no network. Usage: scripts/fuzz.sh [seconds-per-target] [build-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$here/build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: $0 [seconds-per-target] [build-folder]" >&2; exit 2; }

CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja \
    -DORSINEL_FUZZ=ON -DORSINEL_SANITIZE=address -DORSINEL_TESTS=OFF -DORSINEL_BENCH=OFF \
    -DORSINEL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orsinel-fuzz-run-XXXXXX")
mkdir -p "$scratch/corpus" "$scratch/logs" "$scratch/artifacts" "$scratch/tmp"

run_target() {  # name; leaves the exit status in logs/<name>.status
    local name=$1 code=0 inputs=()
    cp -r "$here/tests/fuzz/corpus/$name" "$scratch/corpus/$name"
    # libFuzzer adds new inputs to the first folder only.
    inputs=("$scratch/corpus/$name")
    [[ -d $here/tests/fuzz/regressions/$name ]] && inputs+=("$here/tests/fuzz/regressions/$name")
    # Standard output is closed (-close_fd_mask=1): the code under test prints to the console.
    TMPDIR="$scratch/tmp" UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=30 \
        -close_fd_mask=1 -print_final_stats=1 \
        -artifact_prefix="$scratch/artifacts/$name-" "${inputs[@]}" \
        >"$scratch/logs/$name.log" 2>&1 || code=$?
    echo "$code" >"$scratch/logs/$name.status"
}

names=()
for source in "$here"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    [[ -d $here/tests/fuzz/corpus/$name ]] || { echo "no seed corpus for $name" >&2; exit 1; }
    names+=("$name")
done

for name in "${names[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    run_target "$name" &
done
wait

failed=0
for name in "${names[@]}"; do
    log=$scratch/logs/$name.log
    status=$(cat "$scratch/logs/$name.status")
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if ((status == 0)) && grep -q '^Done [0-9]* runs' "$log"; then
        printf '%-20s %12s executions in %s s\n' "$name" "${runs:-?}" "$seconds"
    else
        failed=1
        printf '%-20s FINDING after %s executions (exit %s)\n' "$name" "${runs:-?}" "$status"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz: |.*runtime error)' "$log" | head -n 5 | sed 's/^/    /'
        echo "    log: $log"
    fi
done
if ((failed)); then
    echo "reproducers and logs kept in $scratch (artifacts/, logs/)"
    exit 1
fi
rm -rf "$scratch"
