#!/usr/bin/env bash
# Makes, in folder $1, a test CA and the server certificates the network tests need:
#   ca.pem                      the CA the tests trust
#   good.pem/good.key           localhost and 127.0.0.1, signed by the CA
#   other.pem/other.key         another host name only, signed by the CA
#   self.pem/self.key           localhost, self-signed (not trusted)
#   expired.pem/expired.key     localhost, signed by the CA, validity over in 2020
set -euo pipefail
cd "$1"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=KORVEL test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf() {  # name subject-alt-names
  q openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
}
leaf good "DNS:localhost,IP:127.0.0.1"
q openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile good.ext -out good.pem
leaf other "DNS:other.example"
q openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile other.ext -out other.pem
q openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
# An expired certificate needs dates in the past: a throw-away CA database lets `openssl ca` set them.
leaf expired "DNS:localhost,IP:127.0.0.1"
mkdir -p cadb && : > cadb/index.txt && echo 01 > cadb/serial
cat > cadb/ca.cnf <<CNF
[ca]
default_ca = test
[test]
dir = cadb
database = cadb/index.txt
serial = cadb/serial
new_certs_dir = cadb
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
q openssl ca -batch -config cadb/ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr \
  -startdate 20200101000000Z -enddate 20200102000000Z -extfile expired.ext -out expired.pem -notext
test -s expired.pem
