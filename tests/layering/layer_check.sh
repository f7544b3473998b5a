#!/usr/bin/env bash
# Fails, naming each offence, when a product source includes a header of a library that is not
# beneath its own (quoted, or in angle brackets when it names a header of the tree: every library
# exports the source root, so both spellings reach it), or of a subsystem above its own (bar the named upward calls), or when a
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

# Sets owned_by to the library a file belongs to: a file named in the table, else its deepest
# folder there; empty for none. A variable rather than output: no subshell per include.
owner() {
    local path=$1
    owned_by=${owner_of[${path%.*}]:-}
    [[ -n $owned_by ]] && return
    local folder=$path
    while [[ $folder == */* ]]; do
        folder=${folder%/*}
        owned_by=${owner_of[$folder/]:-}
        [[ -n $owned_by ]] && return
    done
}

check_include() {
    local file=$1 line=$2 header=$3 library=$4 spelled=$5
    local where="$file:$line: $spelled"
    owner "$header"
    local target=$owned_by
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
mapfile -t files < <(find "${product_folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
declare -A library_of=()
for file in "${files[@]}"; do
    owner "$file"
    library_of[$file]=$owned_by
    [[ -n $owned_by ]] || fail "$file belongs to no library of $table"
done
# One grep for every file: "<file>:<line>:<text>".
while IFS=: read -r file line text; do
    library=${library_of[$file]}
    [[ -n $library ]] || continue
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        check_include "$file" "$line" "${BASH_REMATCH[1]}" "$library" "\"${BASH_REMATCH[1]}\""
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
        # A system header unless it names a header of the tree or the generated settings.
        header=${BASH_REMATCH[1]}
        [[ $header == orsinel/* || -f $header ]] || continue
        check_include "$file" "$line" "$header" "$library" "<$header>"
    fi
done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include' "${files[@]}" || true)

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
        else
            owner "$item"
            [[ $owned_by == "$target" ]] || fail "$target compiles $item, which $table gives to '$owned_by'"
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
