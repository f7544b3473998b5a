#!/usr/bin/env bash
# Fails, naming each offence, when a product source includes a header of a library that is not
# beneath its own, or of a subsystem above its own (bar the named upward calls), or when a
# library's CMake target links a library that is not beneath it.
# Usage: layer_check.sh <source folder> <layer table> <link list written by layering.cmake>
set -euo pipefail

source_dir=$1
table=$2
link_list=$3

declare -A layer_of=()  # library -> layer
declare -A owner_of=()  # folder ("a/b/") or file without extension ("a/b/c") -> library
declare -A subsystem_rank=()
declare -A upward=()    # "library header" -> 1
subsystems=()
failures=0

fail() {
    echo "$*" >&2
    failures=$((failures + 1))
}

while read -r first second rest; do
    case $first in
        '' | '#'*) ;;
        subsystems) read -ra subsystems <<<"$second $rest" ;;
        upward) upward["$second $rest"]=1 ;;
        *)
            layer_of[$second]=$first
            for path in $rest; do owner_of[$path]=$second; done
            ;;
    esac
done <"$table"
for i in "${!subsystems[@]}"; do subsystem_rank[${subsystems[$i]}]=$i; done

# The library a file belongs to: a file named in the table, else its deepest folder there.
owner() {
    local path=$1
    if [[ -n ${owner_of[${path%.*}]:-} ]]; then
        echo "${owner_of[${path%.*}]}"
        return
    fi
    local folder=$path
    while [[ $folder == */* ]]; do
        folder=${folder%/*}
        if [[ -n ${owner_of[$folder/]:-} ]]; then
            echo "${owner_of[$folder/]}"
            return
        fi
    done
}

check_include() {
    local file=$1 line=$2 header=$3 library=$4
    local where="$file:$line: \"$header\""
    local target
    target=$(owner "$header")
    if [[ -z $target ]]; then
        fail "$where belongs to no library of $table"
        return
    fi
    if [[ $header != orsinel/* && ! -f $source_dir/$header ]]; then
        fail "$where names no header of the tree"
    fi
    [[ $target == "$library" ]] && return
    if ((layer_of[$target] >= layer_of[$library])); then
        fail "$where: $library (layer ${layer_of[$library]}) may not use $target" \
            "(layer ${layer_of[$target]}), which is not beneath it"
    fi
    local from=${file%%/*} to=${header%%/*}
    if ((subsystem_rank[$to] > subsystem_rank[$from])) && [[ -z ${upward["$library $header"]:-} ]]; then
        fail "$where: subsystem $from may not reach up into $to"
    fi
}

cd "$source_dir"
product_folders=()
for subsystem in "${subsystems[@]}"; do
    [[ -d $subsystem ]] && product_folders+=("$subsystem")
done
while IFS= read -r file; do
    library=$(owner "$file")
    if [[ -z $library ]]; then
        fail "$file belongs to no library of $table"
        continue
    fi
    while IFS=: read -r line text; do
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
        check_include "$file" "$line" "${BASH_REMATCH[1]}" "$library"
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find "${product_folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# Each line of the link list: "<kind> <target> <item>...", kind "links" or "sources".
declare -A seen=()
while read -r kind target items; do
    seen[$target]=1
    if [[ -z ${layer_of[$target]:-} ]]; then
        fail "library $target is not in $table"
        continue
    fi
    for item in $items; do
        if [[ $kind == links ]]; then
            if [[ -n ${layer_of[$item]:-} ]] && ((layer_of[$item] >= layer_of[$target])); then
                fail "$target (layer ${layer_of[$target]}) links $item" \
                    "(layer ${layer_of[$item]}), which is not beneath it"
            fi
        elif [[ $(owner "$item") != "$target" ]]; then
            fail "$target compiles $item, which $table gives to '$(owner "$item")'"
        fi
    done
done <"$link_list"
for library in "${!layer_of[@]}"; do
    [[ -n ${seen[$library]:-} ]] || fail "$table names $library, which is no target of the build"
done

if ((failures > 0)); then
    echo "$failures layering fault(s)" >&2
    exit 1
fi
echo "layers hold: ${#layer_of[@]} libraries"
