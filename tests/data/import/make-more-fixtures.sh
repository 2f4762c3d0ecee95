#!/bin/sh
# More key fixtures made with real tools (openssh-client, putty-tools, openssl), next to those
# of make-fixtures.sh: the other OpenSSH ciphers, key types that must be refused, and Ed25519
# in PKCS#8. Run once in this folder (it makes new keys); commit the outputs and expected-fp-more.txt.
set -eu
P='correct horse'; printf '%s' "$P" > pass.txt; : > empty.txt
ssh-keygen -q -t ed25519 -C chacha -N "$P" -Z chacha20-poly1305@openssh.com -f ossh-ed25519-enc-chacha  # crashes libssh 0.10
ssh-keygen -q -t ecdsa -b 256 -N "$P" -Z aes128-gcm@openssh.com -f ossh-p256-enc-gcm128
ssh-keygen -q -t rsa -b 3072 -N "$P" -Z aes192-ctr -a 3 -f ossh-rsa-enc-ctr192           # odd bcrypt rounds
ssh-keygen -q -t ecdsa -b 521 -N '' -f ossh-p521
ssh-keygen -q -t ed25519 -N "$P" -Z 3des-cbc -f ossh-ed25519-enc-3des
ssh-keygen -q -t dsa -N '' -f ossh-dsa                                                   # "key type ssh-dss"
ssh-keygen -q -t dsa -m PEM -N '' -f pem-dsa                                             # "key type ssh-dss"
openssl genpkey -algorithm ed25519 -out pkcs8-ed25519                                    # libssh reads it but cannot use it
openssl pkcs8 -topk8 -in pkcs8-ed25519 -v2 aes-256-cbc -passout file:pass.txt -out pkcs8-ed25519-enc
openssl genpkey -algorithm ed448 -out pkcs8-ed448                                        # "key type ssh-ed448"
puttygen -q -t ed448 -o ppk3-ed448.ppk --new-passphrase empty.txt                       # "key type ssh-ed448"
puttygen -q -t rsa -b 2048 -C ppk-rsa -o ppk3-rsa-enc.ppk --new-passphrase pass.txt --ppk-param memory=1024,passes=2
puttygen -q -t ecdsa -b 256 -o ppk3-p256.ppk --new-passphrase empty.txt
puttygen -q -t ecdsa -b 384 -o ppk2-p384-enc.ppk --new-passphrase pass.txt --ppk-param version=2
for f in ppk3-rsa-enc.ppk ppk3-p256.ppk ppk2-p384-enc.ppk; do
  printf '%s ' "$f"; puttygen -l -E sha256 --old-passphrase pass.txt "$f" | awk '{print $1, $3}'; done > expected-fp-more.txt
for f in ossh-ed25519-enc-chacha ossh-p256-enc-gcm128 ossh-rsa-enc-ctr192 ossh-p521 ossh-ed25519-enc-3des; do
  printf '%s ' "$f"; ssh-keygen -y -P "$P" -f "$f" | ssh-keygen -lf - | awk '{print $2}'; done >> expected-fp-more.txt
# ssh-keygen does not read PKCS#8 Ed25519: its public key comes from openssl, in the SSH encoding.
for f in pkcs8-ed25519 pkcs8-ed25519-enc; do
  raw=$(openssl pkey -in "$f" -passin file:pass.txt -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')
  blob=$(printf '0000000b7373682d6564323535313900000020%s' "$raw" | xxd -r -p | base64 -w0)
  printf '%s ' "$f"; echo "ssh-ed25519 $blob" | ssh-keygen -lf - | awk '{print $2}'; done >> expected-fp-more.txt
rm -f pass.txt empty.txt
