#!/usr/bin/env bash
# Checks every tracked C and C++ file against the repository's .clang-format, changing nothing.
# Prints each file that differs and exits 1 when there is one.
# Usage: scripts/check-format.sh [clang-format binary]
set -euo pipefail
clang_format=${1:-clang-format}
command -v "$clang_format" >/dev/null || { echo "$0: $clang_format not found" >&2; exit 2; }
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
offenders=0
while IFS= read -r -d '' file; do
    if ! "$clang_format" --dry-run -Werror "$file" >/dev/null 2>&1; then
        echo "$file"
        offenders=$((offenders + 1))
    fi
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx')
if ((offenders > 0)); then
    echo "$offenders file(s) differ from .clang-format; run clang-format -i on them" >&2
    exit 1
fi
