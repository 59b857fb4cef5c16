#!/bin/sh
# Makes this installation's own certificate authority and default
# certificates under <dir>/tls, once: nothing is replaced that exists. No
# key is shipped with the program; every installation gets its own.
#   root-ca.pem / root-ca.key        the system's root CA ("Orvik Root CA")
#   default.pem / default.key        a server certificate for this host, signed by it
#   default-ec.pem / default-ec.key  the P-256 certificate "WebRTC" for DTLS, signed
#                                    by it; the key in SEC 1 form ("EC PRIVATE KEY")
set -e
dir=${1:?usage: make-certs.sh <working directory>}
tls="$dir/tls"
mkdir -p "$tls"
chmod 700 "$tls"
umask 077
if [ -s "$tls/root-ca.pem" ] && [ -s "$tls/root-ca.key" ] &&
   [ -s "$tls/default.pem" ] && [ -s "$tls/default.key" ] &&
   [ -s "$tls/default-ec.pem" ] && [ -s "$tls/default-ec.key" ]; then
    exit 0
fi
command -v openssl >/dev/null || { echo "make-certs.sh: openssl is missing" >&2; exit 1; }
host=$(hostname -f 2>/dev/null || hostname)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -s "$tls/root-ca.pem" ] || [ ! -s "$tls/root-ca.key" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
        -subj "/CN=Orvik Root CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$work/root-ca.key" -out "$work/root-ca.pem" 2>/dev/null
    mv "$work/root-ca.key" "$tls/root-ca.key"
    mv "$work/root-ca.pem" "$tls/root-ca.pem"
    rm -f "$tls/default.pem" "$tls/default.key" "$tls/default-ec.pem" "$tls/default-ec.key"
fi

if [ ! -s "$tls/default.pem" ] || [ ! -s "$tls/default.key" ]; then
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$host" \
        -keyout "$work/default.key" -out "$work/default.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:%s,DNS:localhost,IP:127.0.0.1,IP:::1\nextendedKeyUsage=serverAuth,clientAuth\n' \
        "$host" > "$work/ext"
    openssl x509 -req -in "$work/default.csr" -CA "$tls/root-ca.pem" -CAkey "$tls/root-ca.key" \
        -CAcreateserial -CAserial "$work/serial" -days 825 -sha256 -extfile "$work/ext" \
        -out "$work/default.pem" 2>/dev/null
    mv "$work/default.key" "$tls/default.key"
    mv "$work/default.pem" "$tls/default.pem"
fi

# The key is made apart from the request so that it stays in SEC 1 form.
if [ ! -s "$tls/default-ec.pem" ] || [ ! -s "$tls/default-ec.key" ]; then
    openssl ecparam -name prime256v1 -genkey -noout -out "$work/default-ec.key" 2>/dev/null
    openssl req -new -key "$work/default-ec.key" -sha256 -subj "/CN=WebRTC" \
        -out "$work/default-ec.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\nextendedKeyUsage=serverAuth,clientAuth\n' \
        > "$work/ext-ec"
    openssl x509 -req -in "$work/default-ec.csr" -CA "$tls/root-ca.pem" -CAkey "$tls/root-ca.key" \
        -CAcreateserial -CAserial "$work/serial" -days 825 -sha256 -extfile "$work/ext-ec" \
        -out "$work/default-ec.pem" 2>/dev/null
    mv "$work/default-ec.key" "$tls/default-ec.key"
    mv "$work/default-ec.pem" "$tls/default-ec.pem"
fi
echo "made the certificate authority and default certificate in $tls"
