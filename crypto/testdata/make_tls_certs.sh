#!/bin/sh
# Makes the certificates of tls_handshake_test.cpp in the current folder
# with the openssl tool: NAME.pem (certificate), NAME.key (its key).
#   root       the trusted RSA authority "Handshake Test Root"
#   srv        RSA leaf, CN srv.test, SAN DNS:*.srv.test, issued by root
#   a          RSA leaf, CN a.example, SAN DNS:a.example, issued by root
#   client     RSA leaf, CN client.example, issued by root
#   expired    RSA leaf, SAN DNS:*.srv.test, issued by root, valid in 2020 only
#   other      RSA authority nobody trusts, and stranger, SAN *.srv.test, issued by it
#   ip         RSA leaf, CN ip.test, SAN IP:127.0.0.1, issued by root
#   ipcn       RSA leaf, CN 127.0.0.1 and no SAN, issued by root
#   ecsrv      P-256 leaf, CN ecsrv.test, SAN DNS:*.srv.test, issued by root
#   ec         self-signed P-256 certificate (the DTLS one)
#   ecpeer     another self-signed P-256 certificate (the openssl DTLS side)
set -e
cat > ca.cnf <<'CNF'
[ca]
default_ca = ca_default
[ca_default]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
email_in_dn = no
[policy_any]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[srv_ext]
basicConstraints = CA:FALSE
subjectAltName = DNS:*.srv.test
[a_ext]
basicConstraints = CA:FALSE
subjectAltName = DNS:a.example
[ip_ext]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1
[client_ext]
basicConstraints = CA:FALSE
CNF
: > index.txt
echo 1000 > serial
rsa() { openssl genrsa -out "$1.key" 2048 2>/dev/null; }
root() {
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -sha256 \
        -config ca.cnf -extensions ca_ext -out "$1.pem"
}
issue() { # stem cn issuer extensions [ca options]
    stem=$1 cn=$2 issuer=$3 ext=$4
    shift 4
    openssl req -new -key "$stem.key" -subj "/CN=$cn" -out "$stem.csr"
    openssl ca -batch -notext -config ca.cnf -cert "$issuer.pem" -keyfile "$issuer.key" \
        -extensions "$ext" -in "$stem.csr" -out "$stem.pem" "$@" 2>/dev/null
}
rsa root; root root "Handshake Test Root"
rsa srv; issue srv srv.test root srv_ext -days 365
rsa a; issue a a.example root a_ext -days 365
rsa client; issue client client.example root client_ext -days 365
rsa expired; issue expired srv.test root srv_ext -startdate 20200101000000Z -enddate 20201231000000Z
rsa ip; issue ip ip.test root ip_ext -days 365
rsa ipcn; issue ipcn 127.0.0.1 root client_ext -days 365
rsa other; root other "Handshake Other Root"
rsa stranger; issue stranger srv.test other srv_ext -days 365
for stem in ec ecpeer; do
    openssl ecparam -name prime256v1 -genkey -noout -out "$stem.key"
    openssl req -x509 -new -key "$stem.key" -subj "/CN=$stem" -days 365 -sha256 -out "$stem.pem"
done
openssl ecparam -name prime256v1 -genkey -noout -out ecsrv.key
issue ecsrv ecsrv.test root srv_ext -days 365
cat srv.pem root.pem > srv-chain.pem
