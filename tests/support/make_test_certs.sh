#!/usr/bin/env bash
# The tests' certificates, all made here with the openssl command.
#
#   make_test_certs.sh DIR
# makes in folder DIR a throw-away CA and the server certificates the network tests need:
#   ca.pem/ca.key               the CA the tests trust
#   good.pem/good.key           localhost and 127.0.0.1, signed by the CA
#   other.pem/other.key         another host name only (other.example), signed by the CA
#   self.pem/self.key           localhost and 127.0.0.1, self-signed (not trusted)
#   expired.pem/expired.key     localhost and 127.0.0.1, signed by the CA, validity over in 2020
#   rsa.pem/rsa.key             localhost and 127.0.0.1, signed by the CA, an RSA key that may also
#                               encipher (so that a server could offer static RSA key exchange)
#
#   make_test_certs.sh --issue DIR CERT KEY SUBJECT
# issues one more certificate for localhost and 127.0.0.1 from DIR's CA, with a key of its own
# and the given subject ("/CN=localhost/O=renewed").
#
# Keys are P-256 (quick to make, and what a server is deployed with today), but for rsa.pem.
set -euo pipefail

# Quiet unless it fails: then openssl's own words say why.
q() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    return 1
  fi
}
new_key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
server_ext() {  # file subject-alt-names [key-usage]
  printf '%s\n' "subjectAltName=$2" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,${3:-digitalSignature}" "extendedKeyUsage=serverAuth" > "$1"
}
# cert key subject subject-alt-names [key-usage [key options...]]: a certificate signed by the
# CA in the current folder.
issue() {
  local key_options=("${new_key[@]}")
  (($# > 5)) && key_options=("${@:6}")
  q openssl req "${key_options[@]}" -keyout "$2" -out "$1.csr" -subj "$3"
  server_ext "$1.ext" "$4" "${5:-digitalSignature}"
  q openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 7 -extfile "$1.ext" -out "$1"
  rm -f "$1.csr" "$1.ext"
}

if [[ ${1:-} == --issue ]]; then
  (($# == 5)) || { echo "usage: $0 --issue DIR CERT KEY SUBJECT" >&2; exit 2; }
  cert=$(realpath -m "$3")
  key=$(realpath -m "$4")
  cd "$2"
  issue "$cert" "$key" "$5" "DNS:localhost,IP:127.0.0.1"
  exit 0
fi

(($# == 1)) || { echo "usage: $0 DIR | $0 --issue DIR CERT KEY SUBJECT" >&2; exit 2; }
cd "$1"
q openssl req -x509 "${new_key[@]}" -keyout ca.key -out ca.pem -days 7 -subj "/CN=KORVEL test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
issue good.pem good.key "/CN=localhost" "DNS:localhost,IP:127.0.0.1"
issue other.pem other.key "/CN=other.example" "DNS:other.example"
issue rsa.pem rsa.key "/CN=localhost" "DNS:localhost,IP:127.0.0.1" "digitalSignature,keyEncipherment" \
  -newkey rsa:2048 -nodes
q openssl req -x509 "${new_key[@]}" -keyout self.key -out self.pem -days 7 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"

# An expired certificate needs dates in the past: a throw-away CA database lets `openssl ca` set them.
q openssl req "${new_key[@]}" -keyout expired.key -out expired.csr -subj "/CN=localhost"
server_ext expired.ext "DNS:localhost,IP:127.0.0.1"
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
rm -rf cadb expired.csr expired.ext
test -s expired.pem
