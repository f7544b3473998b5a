#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need. Safe to run again:
# it installs only what is missing.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config git clang-format
    libssl-dev rapidjson-dev libcpp-httplib-dev libcrypt-dev libpugixml-dev
    libunwind-dev libdw-dev libelf-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
    libcurl4-openssl-dev libgtest-dev libgmock-dev googletest
    # fuzz targets
    clang-14 libclang-rt-14-dev
    # external tools the program runs, and what the tests build APKs with
    openssl unzip zip aapt android-framework-res zipalign apksigner default-jdk-headless
    # test peers and checks
    lldb nginx-light ceph-mon ceph-osd radosgw apache2-utils tmux curl python3 iproute2 util-linux mount
    # slow, lossy links of the shaped tests (tc from iproute2, nft)
    nftables
    # a FAT file system through FUSE, which has no fchmod, for the profile tests
    fusefat dosfstools
    # benchmarks
    awscli hyperfine
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi
