#!/bin/sh
# Runs nginx as an S3 null sink on 127.0.0.1:<port> in the foreground, state in <dir>; with a
# certificate and its key it speaks HTTPS.
# Usage: null_sink.sh <dir> <port> [<cert.pem> <key.pem>]
set -eu
dir="$1"
port="$2"
listen="127.0.0.1:$port"
tls=""
if [ $# -ge 4 ]; then
    listen="$listen ssl"
    tls="ssl_certificate $3; ssl_certificate_key $4;"
fi
mkdir -p "$dir/body"
sed -e "s|@DIR@|$dir|g" -e "s|@LISTEN@|$listen|g" -e "s|@TLS@|$tls|g" \
    "$(dirname "$0")/null_sink.conf.in" > "$dir/nginx.conf"
exec nginx -p "$dir" -c "$dir/nginx.conf"
