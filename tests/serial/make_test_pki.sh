#!/bin/sh
# Makes the certificates the TLS tests use, in the folder given, fresh for
# every run (test-only keys; nothing here is ever trusted outside a test):
#   ca.pem                 a test CA (ca.key its key)
#   server.pem/.key        signed by the CA for localhost and 127.0.0.1
#   other.pem/.key         signed by the CA for other.example only
#   untrusted.pem/.key     self-signed for localhost and 127.0.0.1
#   client.pem/.key        a client certificate signed by the CA
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
days=2
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -subj "/CN=Wirebar test CA" -days $days \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out ca.pem 2>/dev/null
signed() {
    name=$1 cn=$2 san=$3 usage=$4
    key "$name.key"
    openssl req -new -key "$name.key" -subj "/CN=$cn" -out "$name.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=%s\nbasicConstraints=CA:FALSE\n' "$san" "$usage" > "$name.ext"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
        -extfile "$name.ext" -out "$name.pem" 2>/dev/null
}
signed server localhost "DNS:localhost,IP:127.0.0.1,IP:::1" serverAuth
signed other other.example "DNS:other.example" serverAuth
signed client "Wirebar test client" "DNS:client.example" clientAuth
key untrusted.key
openssl req -x509 -new -key untrusted.key -subj "/CN=localhost" -days $days \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -out untrusted.pem 2>/dev/null
