#!/bin/sh
# Runs a command in a mount namespace of its own, on a system a little unlike the usual one:
#   full       <folder> is a small tmpfs holding a copy of its content, filled to the last block
#   read-only  <folder> is bound onto itself read-only
#   vfat       <folder> is an empty FAT file system through FUSE (fusefat), which has no fchmod
#              and no unnamed files; its files are the owner's alone
#   vfat-open  the same, with files that others may read
#   no-proc    /proc is not mounted (<folder> is not used)
# After full and vfat runs, the folder's content is replaced by what the command left there, so
# the caller can look at it. Nothing outside sees the mounts; works nested inside
# scripts/isolated.sh. Needs root. Exit status: the command's, or 77 when the namespace or the
# mount cannot be made.
# Usage: with_mount.sh full|read-only|vfat|vfat-open|no-proc <folder> <command> [args...]
set -eu
[ $# -gt 2 ] || { echo "usage: $0 <kind> <folder> <command> [args...]" >&2; exit 2; }
PATH=$PATH:/usr/sbin:/sbin
case $1 in
    vfat | vfat-open) command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null || exit 77 ;;
    full | read-only | no-proc) ;;
    *) echo "$0: unknown kind $1" >&2; exit 2 ;;
esac
unshare --mount true 2>/dev/null || exit 77
# unshare makes every mount of the new namespace private, so none leaks.
exec unshare --mount -- sh -c '
    set -eu
    kind=$1 folder=$2
    shift 2
    kept=$(mktemp -d "${TMPDIR:-/tmp}/orsinel-mount-XXXXXX")
    trap "rm -rf \"\$kept\"" EXIT
    copied_back=false
    case $kind in
        no-proc)
            umount -l /proc 2>/dev/null || mount -t tmpfs -o size=4k tmpfs /proc || exit 77 ;;
        read-only)
            mount --bind "$folder" "$folder" || exit 77
            mount -o remount,bind,ro "$folder" || exit 77 ;;
        full)
            copied_back=true
            mkdir "$kept/content"
            cp -a "$folder/." "$kept/content/"
            mount -t tmpfs -o size=64k,mode=0700 tmpfs "$folder" || exit 77
            cp -a "$kept/content/." "$folder/"
            # dd ends with "No space left on device" once every block is taken.
            dd if=/dev/zero of="$folder/.filler" bs=4096 2>/dev/null || true ;;
        vfat | vfat-open)
            copied_back=true
            # What the folder held stays hidden beneath.
            options=rw+,nonempty
            [ "$kind" = vfat-open ] && options=$options,umask=0022
            truncate -s 16M "$kept/image"
            mkfs.vfat "$kept/image" >/dev/null
            # fusefat reports a failed mount by its words alone.
            fusefat -o "$options" "$kept/image" "$folder" >/dev/null 2>&1 || exit 77
            mountpoint -q "$folder" || exit 77 ;;
    esac
    status=0
    "$@" || status=$?
    if $copied_back; then
        rm -f "$folder/.filler"
        rm -rf "$kept/content"
        mkdir "$kept/content"
        cp -a "$folder/." "$kept/content/"
        umount "$folder"
        find "$folder" -mindepth 1 -delete
        cp -a "$kept/content/." "$folder/"
    fi
    exit $status' with-mount "$@"
