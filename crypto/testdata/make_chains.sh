#!/bin/sh
# Makes the certificate chains of verify_chain_test.cpp in the current
# folder with the openssl tool. Every name below is a file stem: NAME.pem
# (certificate), NAME.key (its key).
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
[ca_len0]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
[not_ca]
basicConstraints = critical,CA:FALSE
[no_sign]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature
[leaf_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
subjectAltName = DNS:leaf.example.com
[odd_critical]
basicConstraints = CA:FALSE
1.3.6.1.4.1.55555.1 = critical,DER:05:00
[odd_plain]
basicConstraints = CA:FALSE
1.3.6.1.4.1.55555.1 = DER:05:00
CNF
: > index.txt
echo 1000 > serial

rsa_key() { openssl genrsa -out "$1.key" 2048 2>/dev/null; }
ec_key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1.key"; }
root() { # stem cn
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -sha256 \
        -config ca.cnf -extensions ca_ext -out "$1.pem"
}
# stem cn issuer extensions [extra ca options...]
issue() {
    stem=$1 cn=$2 issuer=$3 ext=$4
    shift 4
    openssl req -new -key "$stem.key" -subj "/CN=$cn" -out "$stem.csr"
    openssl ca -batch -notext -config ca.cnf -cert "$issuer.pem" -keyfile "$issuer.key" \
        -extensions "$ext" -in "$stem.csr" -out "$stem.pem" "$@" 2>/dev/null
}

rsa_key root; root root "Test Root RSA"
rsa_key inter; issue inter "Test Inter RSA" root ca_ext -days 3000
rsa_key leaf; issue leaf leaf.example.com inter leaf_ext -days 365
cp leaf.key leaf2.key; issue leaf2 leaf2.example.com root leaf_ext -days 365
cp leaf.key expired.key; issue expired expired.example.com inter leaf_ext \
    -startdate 20190101000000Z -enddate 20200101000000Z
cp leaf.key future.key; issue future future.example.com inter leaf_ext \
    -startdate 20900101000000Z -enddate 20910101000000Z
cp leaf.key forever.key; issue forever forever.example.com inter leaf_ext \
    -enddate 99991231235959Z
cp leaf.key md5.key; issue md5 md5.example.com inter leaf_ext -days 365 -md md5
cp leaf.key sha1.key; issue sha1 sha1.example.com inter leaf_ext -days 365 -md sha1
cp leaf.key odd.key; issue odd odd.example.com inter odd_critical -days 365
cp leaf.key oddplain.key; issue oddplain oddplain.example.com inter odd_plain -days 365
# A root that the store does not hold, and an impostor with inter's name.
rsa_key other; root other "Other Root"
cp leaf.key stranger.key; issue stranger stranger.example.com other leaf_ext -days 365
rsa_key fake; issue fake "Test Inter RSA" other ca_ext -days 3000
cp leaf.key forged.key; issue forged forged.example.com fake leaf_ext -days 365
# Intermediates that may not sign.
rsa_key notca; issue notca "Test Not CA" root not_ca -days 3000
cp leaf.key undernotca.key; issue undernotca under.example.com notca leaf_ext -days 365
rsa_key nosign; issue nosign "Test No Sign" root no_sign -days 3000
cp leaf.key undernosign.key; issue undernosign under2.example.com nosign leaf_ext -days 365
# pathlen 0 above another CA.
rsa_key len0; issue len0 "Test Len0" root ca_len0 -days 3000
rsa_key belowlen0; issue belowlen0 "Test Below Len0" len0 ca_ext -days 3000
cp leaf.key deep.key; issue deep deep.example.com belowlen0 leaf_ext -days 365
# P-256 all the way.
ec_key ecroot; root ecroot "Test Root EC"
ec_key ecinter; issue ecinter "Test Inter EC" ecroot ca_ext -days 3000
ec_key ecleaf; issue ecleaf ec.example.com ecinter leaf_ext -days 365
cp ecleaf.key ecleaf2.key; issue ecleaf2 ec2.example.com ecroot leaf_ext -days 365
# An RSA leaf under the EC intermediate.
cp leaf.key mixed.key; issue mixed mixed.example.com ecinter leaf_ext -days 365
# Ten intermediates in a row.
prev=root
i=1
while [ $i -le 10 ]; do
    openssl genrsa -out "long$i.key" 1024 2>/dev/null; issue "long$i" "Test Long $i" "$prev" ca_ext -days 3000
    prev="long$i"; i=$((i + 1))
done
cp leaf.key long9leaf.key; issue long9leaf long9.example.com long9 leaf_ext -days 365
cp leaf.key longleaf.key; issue longleaf long.example.com long10 leaf_ext -days 365
cat long10.pem long9.pem long8.pem long7.pem long6.pem long5.pem long4.pem long3.pem \
    long2.pem long1.pem > long.chain
cat long9.pem long8.pem long7.pem long6.pem long5.pem long4.pem long3.pem long2.pem \
    long1.pem > long9.chain
# A loop: Loop A issued by Loop B, Loop B by Loop A.
rsa_key loopa; rsa_key loopb
cp loopb.key loopb0.key; root loopb0 "Loop B"
issue loopa "Loop A" loopb0 ca_ext -days 3000
cp loopb.key loopbb.key; issue loopbb "Loop B" loopa ca_ext -days 3000
cp leaf.key loopleaf.key; issue loopleaf loop.example.com loopa leaf_ext -days 365
# A flipped bit in the signature's last byte.
openssl x509 -in leaf.pem -outform DER -out leaf.der
python3 -c "
import sys
d = bytearray(open('leaf.der','rb').read()); d[-1] ^= 1
open('flipped.der','wb').write(d)"
openssl x509 -inform DER -in flipped.der -out flipped.pem
