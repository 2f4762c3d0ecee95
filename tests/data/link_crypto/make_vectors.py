#!/usr/bin/env python3
"""Known-answer vectors for the device link, push and pairing formats.

Every value is computed here, outside the app's code, twice where it matters:
  - HKDF-SHA256 with the openssl command line (`openssl kdf … HKDF`) and with hmac/hashlib;
  - SHA-256 with `openssl dgst -sha256` and with hashlib;
  - X25519 with Python's `cryptography` and with `openssl pkeyutl -derive`;
  - AES-256-GCM with Python's `cryptography` (the openssl command line has no GCM).
Run ./make-vectors.sh to rewrite vectors.json; the output is deterministic.
"""

import base64
import hashlib
import hmac
import json
import os
import subprocess
import sys
import tempfile
from urllib.parse import urlencode

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import serialization

SALT = b"kalmor-tessun-q7"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def openssl(*args, stdin=None) -> bytes:
    return subprocess.run(["openssl", *args], input=stdin, check=True, capture_output=True).stdout


def hkdf_openssl(key: bytes, salt: bytes, info: bytes, length: int) -> bytes:
    out = openssl("kdf", "-keylen", str(length), "-kdfopt", "digest:SHA256",
                  "-kdfopt", "hexkey:" + key.hex(), "-kdfopt", "hexsalt:" + salt.hex(),
                  "-kdfopt", "hexinfo:" + info.hex(), "HKDF")
    return bytes.fromhex(out.decode().strip().replace(":", ""))


def hkdf_python(key: bytes, salt: bytes, info: bytes, length: int) -> bytes:
    prk = hmac.new(salt, key, hashlib.sha256).digest()
    okm, block, counter = b"", b"", 1
    while len(okm) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        okm += block
        counter += 1
    return okm[:length]


def hkdf(key: bytes, salt: bytes, info: bytes, length: int) -> bytes:
    a = hkdf_openssl(key, salt, info, length)
    b = hkdf_python(key, salt, info, length)
    assert a == b, "HKDF implementations disagree"
    return a


def sha256(data: bytes) -> bytes:
    a = openssl("dgst", "-sha256", "-binary", stdin=data)
    assert a == hashlib.sha256(data).digest()
    return a


def x25519_public(private: bytes) -> bytes:
    key = X25519PrivateKey.from_private_bytes(private)
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def x25519_shared(private: bytes, peer_public: bytes) -> bytes:
    a = X25519PrivateKey.from_private_bytes(private).exchange(
        X25519PublicKey.from_public_bytes(peer_public))
    # The same agreement with the openssl command line, from DER-wrapped raw keys.
    with tempfile.TemporaryDirectory() as tmp:
        own = os.path.join(tmp, "own.der")
        peer = os.path.join(tmp, "peer.der")
        with open(own, "wb") as f:
            f.write(bytes.fromhex("302e020100300506032b656e04220420") + private)
        with open(peer, "wb") as f:
            f.write(bytes.fromhex("302a300506032b656e032100") + peer_public)
        b = openssl("pkeyutl", "-derive", "-inkey", own, "-keyform", "DER",
                    "-peerkey", peer, "-peerform", "DER")
    assert a == b, "X25519 implementations disagree"
    return a


def link_secrets(code: str) -> dict:
    material = code.encode("ascii")
    box_auth = b64url(hkdf(material, SALT, b"auth", 32))
    return {
        "code": code,
        "box_id": b64url(hkdf(material, SALT, b"box", 16)),
        "box_auth": box_auth,
        "auth_hash": b64url(sha256(box_auth.encode())),
        "offer_key_hex": hkdf(material, SALT, b"offer", 32).hex(),
    }


def ssh_string(data: bytes) -> bytes:
    return len(data).to_bytes(4, "big") + data


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def main():
    vectors = {"link_secrets": [link_secrets(c) for c in
                                ["ABCDEFGHJKMN", "0123456789XY", "7KQ2MZ9RTV4W"]]}

    # A payload sealed by a sending device for a receiving device, with fixed keys and nonce.
    code = "7KQ2MZ9RTV4W"
    secrets = link_secrets(code)
    receiver = bytes([0xA8]) + bytes([0xAB]) * 30 + bytes([0x6B])
    ephemeral = bytes([0xC8]) + bytes([0xCD]) * 30 + bytes([0x4D])
    nonce = bytes.fromhex("000102030405060708090a0b")
    receiver_public = x25519_public(receiver)
    ephemeral_public = x25519_public(ephemeral)
    shared = x25519_shared(ephemeral, receiver_public)
    assert shared == x25519_shared(receiver, ephemeral_public)
    key = hkdf(shared, ephemeral_public + receiver_public,
               b"ostrel-device-v1 payload " + code.encode(), 32)
    aad = b"ostrel-device-v1 " + secrets["box_id"].encode()
    payload = {"v": 1, "from": "Linux · workstation", "servers": [
        {"id": "0011223344556677", "name": "Bastion", "addresses": ["203.0.113.7"],
         "port": 2222, "user": "ops", "fp": "SHA256:x2ZcOAgCq6Ko5RQAOyE5uTBbMRzOvk0AN0j9rYxLnJ8",
         "mode": "plain", "tmux": True},
        {"id": "8899aabbccddeeff", "jump": "0011223344556677", "name": "Zażółć DB",
         "addresses": ["db.internal", "10.0.0.5"], "port": 22, "user": "postgres",
         "fp": "SHA256:vPaKUBBhNwdQHM4v7LZz2lsFgTU6dLxyH7dV/5sjBWM", "mode": "agent",
         "tmux": False, "session": "s-42",
         "templates": [{"name": "logs", "dir": "/var/log", "cmd": "tail -f syslog"}]}]}
    plaintext = compact(payload)

    def envelope(data: bytes, with_aad: bytes = aad) -> str:
        return b64url(ephemeral_public + nonce + AESGCM(key).encrypt(nonce, data, with_aad))

    vectors["payload"] = {
        "code": code,
        "receiver_private_hex": receiver.hex(),
        "receiver_public_hex": receiver_public.hex(),
        "ephemeral_public_hex": ephemeral_public.hex(),
        "shared_hex": shared.hex(),
        "key_hex": key.hex(),
        "nonce_hex": nonce.hex(),
        "plaintext": plaintext.decode(),
        "envelope": envelope(plaintext),
    }
    other_box = link_secrets("ABCDEFGHJKMN")["box_id"]
    vectors["bad_payloads"] = [
        {"name": "empty plaintext", "envelope": envelope(b"")},
        {"name": "not JSON", "envelope": envelope(b"servers: none")},
        {"name": "not UTF-8", "envelope": envelope(b'{"v":1,"servers":[],"from":"\xff\xfe"}')},
        {"name": "a list", "envelope": envelope(b'[{"v":1,"servers":[]}]')},
        {"name": "version 2", "envelope": envelope(b'{"v":2,"servers":[]}')},
        {"name": "version as text", "envelope": envelope(b'{"v":"1","servers":[]}')},
        {"name": "no servers", "envelope": envelope(b'{"v":1}')},
        {"name": "servers not a list", "envelope": envelope(b'{"v":1,"servers":{}}')},
        {"name": "sealed for another mailbox",
         "envelope": envelope(plaintext, b"ostrel-device-v1 " + other_box.encode())},
        {"name": "additional data without the space",
         "envelope": envelope(plaintext, b"ostrel-device-v1" + secrets["box_id"].encode())},
    ]

    # A device offer: the same fields in a link and sealed under the code's offer key.
    ed25519_public = bytes.fromhex("3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29")
    blob = ssh_string(b"ssh-ed25519") + ssh_string(ed25519_public)
    fields = {"k": b64url(blob), "x": b64url(receiver_public), "n": "Laptop + 100% “Ü”",
              "p": "linux", "e": "1700000300"}
    offer_key = bytes.fromhex(secrets["offer_key_hex"])
    offer_aad = b"ostrel-device-offer-v1"
    offer_nonce = bytes.fromhex("101112131415161718191a1b")

    def sealed_offer(value) -> str:
        return b64url(offer_nonce + AESGCM(offer_key).encrypt(offer_nonce, compact(value), offer_aad))

    numeric = dict(fields, e=int(fields["e"]))
    vectors["offer"] = {
        "code": code,
        "key_line": "ssh-ed25519 " + base64.b64encode(blob).decode(),
        "fields": fields,
        "plaintext": compact(fields).decode(),
        "sealed": sealed_offer(fields),
        "sealed_number_e": sealed_offer(numeric),
        "sealed_not_json": b64url(offer_nonce + AESGCM(offer_key).encrypt(offer_nonce, b"k=1", offer_aad)),
        "url": "ostrel://device?" + urlencode([("v", "1"), ("c", code)] + list(fields.items())),
    }

    # A push message sealed with a push key as it is.
    push_key = bytes.fromhex("4f0e1d2c3b4a59687766554433221100ffeeddccbbaa99887766554433221100")
    push_nonce = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafb")
    message = {"t": "Build finished", "b": "make -j2 took 4 min",
               "d": {"fp": "SHA256:x2ZcOAgCq6Ko5RQAOyE5uTBbMRzOvk0AN0j9rYxLnJ8", "session": "s-42",
                     "n": 5, "ok": True}}
    push_sealed = push_nonce + AESGCM(push_key).encrypt(push_nonce, compact(message), b"ostrel-push-v1")
    vectors["push"] = {
        "key": b64url(push_key),
        "plaintext": compact(message).decode(),
        "sealed": b64url(push_sealed),
        "sealed_padded": base64.urlsafe_b64encode(push_sealed).decode(),
        "sealed_other_aad": b64url(push_nonce + AESGCM(push_key).encrypt(
            push_nonce, compact(message), b"ostrel-device-v1")),
    }

    json.dump(vectors, sys.stdout, indent=2, ensure_ascii=False)
    sys.stdout.write("\n")


main()
