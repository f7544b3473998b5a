#!/usr/bin/env bash
# Every program and library of the build uses the one shared C++ runtime: none carries a copy of
# its own, which would keep its own terminate handler and exception state beside the shared
# runtime of the other C++ modules in the process.
# Usage: one_cxx_runtime_test.sh <build-folder>
set -eu
build=$1
status=0
checked=0
# One name at a time, whatever the build's path holds.
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file")" = "$(printf '\177ELF')" ] || continue
    checked=$((checked + 1))
    if readelf -Ws --wide "$file" | awk '$7 != "UND" && $8 ~ /^__cxa_throw(@|$)/ { found = 1 }
                                        END { exit !found }'; then
        echo "$file carries its own copy of the C++ runtime"
        status=1
    fi
    runtimes=$(ldd "$file" 2>/dev/null | grep -c 'libstdc++' || true)
    if [ "$runtimes" -gt 1 ]; then
        echo "$file loads $runtimes C++ runtimes"
        status=1
    fi
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) \
    ! -path '*/node_modules/*' ! -path '*/CMakeFiles/*' -print0)
if [ "$checked" -eq 0 ]; then
    echo "no program found under $build"
    exit 1
fi
echo "$checked programs and libraries checked"
exit $status
