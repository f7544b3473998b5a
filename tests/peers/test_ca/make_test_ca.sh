#!/bin/sh
# Makes a throw-away certificate authority and server certificates for loopback TLS tests.
# Usage: make_test_ca.sh <output folder> [<name> <ca|rogue_ca> <subject-alt-names>]...
# Writes: ca.pem (the CA to trust), server.pem/server.key (localhost, 127.0.0.1),
# other.pem/other.key (a name no test connects to), rogue_ca.pem and rogue.pem/rogue.key
# (localhost and 127.0.0.1, but signed by a CA that nobody trusts), and <name>.pem/<name>.key
# for each further triple, for example: s3 ca "DNS:*.s3.us-east-1.amazonaws.com".
set -eu

out=${1:?usage: make_test_ca.sh <output folder> [<name> <ca|rogue_ca> <subject-alt-names>]...}
shift
mkdir -p "$out"
cd "$out"

make_ca() { # name
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=orsinel $1" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
        2>/dev/null
}

make_leaf() { # name ca subject-alt-names
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
        -days 2 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

make_ca ca
make_ca rogue_ca
make_leaf server ca "DNS:localhost,IP:127.0.0.1"
make_leaf other ca "DNS:other.invalid"
make_leaf rogue rogue_ca "DNS:localhost,IP:127.0.0.1"
while [ $# -ge 3 ]; do
    make_leaf "$1" "$2" "$3"
    shift 3
done
[ $# -eq 0 ] || { echo "make_test_ca.sh: leaves come as <name> <issuer> <names>" >&2; exit 2; }
