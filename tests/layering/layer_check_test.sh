#!/usr/bin/env bash
# The layer check fails on an include planted in a copy of the product sources, in either
# spelling, and lets system headers be.
# Usage: layer_check_test.sh <source folder> <layer table> <link list>
set -euo pipefail

source_dir=$1
table=$(realpath "$2")
link_list=$(realpath "$3")
check=$(realpath "$(dirname "$0")")/layer_check.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
read -ra subsystems < <(awk '$1 == "subsystems" { $1 = ""; print }' "$table")

# A fresh copy of the product folders with `include_line` added after the first line of `file`.
copy_with() {
    local file=$1 include_line=$2
    rm -rf "$work/tree"
    mkdir "$work/tree"
    local subsystem
    for subsystem in "${subsystems[@]}"; do
        if [[ -d $source_dir/$subsystem ]]; then cp -R "$source_dir/$subsystem" "$work/tree/"; fi
    done
    [[ -z $file ]] || sed -i "1a $include_line" "$work/tree/$file"
}

# expect <pass|fail> <what the output must name, or ""> <file> <include line>
expect() {
    local outcome=$1 named=$2 file=$3 include_line=$4 status=0
    copy_with "$file" "$include_line"
    bash "$check" "$work/tree" "$table" "$link_list" >"$work/out" 2>&1 || status=$?
    if [[ $outcome == pass && $status -ne 0 ]] || [[ $outcome == fail && $status -eq 0 ]]; then
        echo "expected the check to $outcome with '$include_line' in '$file':"
        cat "$work/out"
        failures=$((failures + 1))
    elif [[ -n $named ]] && ! grep -qF -- "$named" "$work/out"; then
        echo "the check did not name '$named':"
        cat "$work/out"
        failures=$((failures + 1))
    fi
}

expect pass "" "" ""
expect fail "http/global_init.cpp:2: <store_client/plugins/store_messages.h>" \
    http/global_init.cpp "#include <store_client/plugins/store_messages.h>"
expect fail "http/global_init.cpp:2: \"store_client/plugins/store_messages.h\"" \
    http/global_init.cpp '#include "store_client/plugins/store_messages.h"'
expect fail "console_framework/console_writer.cpp:2: <http/global_init.h>" \
    console_framework/console_writer.cpp "#include <http/global_init.h>"
expect pass "" console_framework/console_writer.cpp "#include <curl/curl.h>"

if ((failures > 0)); then
    echo "$failures case(s) failed"
    exit 1
fi
echo "the layer check catches every planted include"
