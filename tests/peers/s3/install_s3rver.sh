#!/bin/sh
# Installs @20minutes/s3rver 5.x into the given build folder (never into the tree).
# Usage: install_s3rver.sh <build-dir>; prints the node_modules folder it made ready.
set -eu
dest="$1/s3rver-peer"
lock="$1/s3rver-peer.lock"
mkdir -p "$dest"
(
    flock 9
    if [ ! -f "$dest/node_modules/@20minutes/s3rver/package.json" ]; then
        npm_config_cache="$dest/npm-cache" npm install --silent --no-audit --no-fund --prefix "$dest" "@20minutes/s3rver@^5" >&2
    fi
) 9>"$lock"
echo "$dest/node_modules"
