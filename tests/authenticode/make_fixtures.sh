#!/usr/bin/env bash
# make_fixtures.sh PROGRAM FOLDER: copies of PROGRAM signed by the test publisher, by another
# signer, not signed, and signed then changed by one byte; and the publisher's certificate.
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
# osslsigncode writes no file that exists already.
rm -f "$out"/*.exe "$out"/*.cer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$1" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/$2.key" -out "$work/$2.pem" 2>/dev/null
}
certificate "PelmarTransfert Test Publisher" publisher
certificate "Someone Else" other
openssl x509 -in "$work/publisher.pem" -outform DER -out "$out/publisher.cer"
sign() {
  osslsigncode sign -certs "$work/$1.pem" -key "$work/$1.key" -h sha256 -n sample \
    -in "$program" -out "$2" >/dev/null
}
cp "$program" "$out/unsigned.exe"
sign publisher "$out/signed.exe"
sign other "$out/other_signer.exe"
cp "$out/signed.exe" "$out/tampered.exe"
# One byte of the code, well inside the signed part of the file.
printf 'X' | dd of="$out/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
