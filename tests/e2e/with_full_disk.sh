#!/bin/sh
# Runs a command while <folder> is a full file system: a small tmpfs mounted over it in a mount
# namespace of the command's own, holding a copy of the folder's content and then filled to the
# last block. Afterwards the folder's content is replaced by what the command left on the tmpfs,
# so the caller can look at it. Nothing outside sees the mount; works nested inside
# scripts/isolated.sh. Needs root. Exit status: the command's, or 77 when no mount namespace or
# tmpfs could be made.
# Usage: with_full_disk.sh <folder> <command> [args...]
set -eu
[ $# -gt 1 ] || { echo "usage: $0 <folder> <command> [args...]" >&2; exit 2; }
unshare --mount true 2>/dev/null || exit 77
# unshare makes every mount of the new namespace private, so the tmpfs never leaks.
exec unshare --mount -- sh -c '
    set -eu
    folder=$1
    shift
    kept=$(mktemp -d "${TMPDIR:-/tmp}/orsinel-full-disk-XXXXXX")
    trap "rm -rf \"\$kept\"" EXIT
    cp -a "$folder/." "$kept/"
    mount -t tmpfs -o size=64k,mode=0700 tmpfs "$folder" || exit 77
    cp -a "$kept/." "$folder/"
    # dd ends with "No space left on device" once every block is taken.
    dd if=/dev/zero of="$folder/.filler" bs=4096 2>/dev/null || true
    status=0
    "$@" || status=$?
    rm -f "$folder/.filler"
    rm -rf "$kept"
    mkdir "$kept"
    cp -a "$folder/." "$kept/"
    umount "$folder"
    find "$folder" -mindepth 1 -delete
    cp -a "$kept/." "$folder/"
    exit $status' with-full-disk "$@"
