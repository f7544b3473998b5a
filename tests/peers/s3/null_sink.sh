#!/bin/sh
# Runs nginx as an S3 null sink on 127.0.0.1:<port> in the foreground, state in <dir>.
# Usage: null_sink.sh <dir> <port>
set -eu
dir="$1"
port="$2"
mkdir -p "$dir/body"
sed -e "s|@DIR@|$dir|g" -e "s|@PORT@|$port|g" "$(dirname "$0")/null_sink.conf.in" > "$dir/nginx.conf"
exec nginx -p "$dir" -c "$dir/nginx.conf"
