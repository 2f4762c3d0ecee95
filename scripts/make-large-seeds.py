#!/usr/bin/env python3
"""Writes the large seeds of the fuzz corpora: fuzz/corpus/NAME/large-*.

A fuzzer rarely grows an input to a megabyte by itself, yet the faults of size (quadratic
reading, deep nesting, huge counts) only show there. Each input class gets a few: deep
nesting, 100,000 keys or names, tens of thousands of hosts, and lines of about 1 MiB.
Every seed stays within 1 MiB, the -max_len that scripts/run-fuzz.sh passes.
Usage: scripts/make-large-seeds.py   (from anywhere; the files are rewritten as they are)
"""

import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")
MAX_LEN = 1024 * 1024
LONG = MAX_LEN - 4096  # a long line, with room for what is around it


def write(target, name, data):
    if isinstance(data, str):
        data = data.encode()
    assert len(data) <= MAX_LEN, (target, name, len(data))
    path = os.path.join(ROOT, target, "large-" + name)
    with open(path, "wb") as out:
        out.write(data)


def keys(count):
    """`count` distinct short JSON keys, each set to 0."""
    return ",".join('"%x":0' % i for i in range(count))


def deep(opening, closing, budget):
    depth = budget // (len(opening) + len(closing))
    return opening * depth, closing * depth


# records: hosts.json (an array of hosts) and single forwards.
HOST = '{"id":"%016x","name":"n%d","addresses":["h%d"],"port":22}'
write("records", "hosts-12000.json",
      "[" + ",".join(HOST % (i, i, i) for i in range(12000)) + "]")
write("records", "host-keys-100000.json",
      '[{"id":"0011223344556677","name":"n","addresses":["h"],"port":22,' + keys(100000) + "}]")
o, c = deep("[", "]", LONG)
write("records", "deep.json", '[{"id":"0011223344556677","name":' + o + c + "}]")
write("records", "long-name.json",
      '[{"id":"0011223344556677","name":"' + "n" * LONG + '","addresses":["h"],"port":22}]')

# link_formats: pairing texts, push messages.
o, c = deep("[", "]", LONG)
write("link_formats", "push-deep.json", '{"t":"x","b":' + o + c + "}")
write("link_formats", "push-keys-100000.json", '{"t":"x","b":"y","d":{' + keys(100000) + "}}")
write("link_formats", "long-line.txt", "A" * LONG)

# frames: the first byte picks the chunk size; then type, 32-bit length, payload.
def frame(kind, payload):
    return struct.pack(">BI", kind, len(payload)) + payload

NOTICE = 0x0E
o, c = deep("[", "]", LONG)
write("frames", "notice-deep", b"\x3f" + frame(NOTICE, ('{"text":' + o + c + "}").encode()))
write("frames", "notice-keys-100000", b"\x3f" + frame(NOTICE, ("{" + keys(100000) + "}").encode()))
write("frames", "notice-long-text",
      b"\x3f" + frame(NOTICE, ('{"text":"' + "x" * LONG + '"}').encode()))
welcome = open(os.path.join(ROOT, "frames", "welcome"), "rb").read()[1:]
write("frames", "many-frames", b"\x05" + welcome * (LONG // len(welcome)))

# ssh_config: tens of thousands of hosts, a line of 100,000 names, long lines, many stars.
hosts = []
for i in range(30000):
    block = "Host h%d\n HostName a%d\n" % (i, i)
    if i % 10 == 1:
        block += " ProxyJump h%d\n" % (i - 1)
    hosts.append(block)
write("ssh_config", "hosts-30000.conf", "".join(hosts))
# (Negated: 100,000 servers would be a test of the host list, which takes seconds.)
write("ssh_config", "names-100000.conf",
      "Host " + " ".join("!n%x" % i for i in range(100000)) + " real\n User u\n")
write("ssh_config", "long-line.conf", "Host a\n HostName " + "x" * LONG + "\n")
stars = "*a" * 500 + "b"
write("ssh_config", "many-stars.conf",
      "".join("Host %s%d\n Port 2\n" % (stars, i) for i in range(900)) +
      "".join("Host %s%d\n User u\n" % ("a" * 200, i) for i in range(300)))

# putty_reg: many sessions, many forwards, a long value.
HEADER = "Windows Registry Editor Version 5.00\n\n"
SESSION = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\%s]\n"
write("putty_reg", "sessions-9000.reg", HEADER + "".join(
    SESSION % ("s%d" % i) + '"HostName"="h%d"\n"PortNumber"=dword:00000016\n\n' % i
    for i in range(9000)))
write("putty_reg", "forwards-70000.reg", HEADER + SESSION % "f" + '"HostName"="h"\n' +
      '"PortForwardings"="' + ",".join("L%d=h:%d" % (1 + i % 65535, 1 + i % 65535)
                                       for i in range(70000)) + '"\n')
write("putty_reg", "long-value.reg",
      HEADER + SESSION % "l" + '"HostName"="' + "h" * LONG + '"\n')

# ppk: a long public line, and a count of 100,000 lines.
def ppk(public_lines, lines):
    return ("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: c\n"
            "Public-Lines: %d\n%s\nPrivate-Lines: 1\nAAAA\nPrivate-MAC: 00\n" % (public_lines, lines))

write("ppk", "long-line.ppk", ppk(1, "A" * LONG))
write("ppk", "lines-100000.ppk", ppk(100000, "\n".join(["AAAA"] * 100000)))

# openssh_key: a body of about 1 MiB, wrapped and as one line.
BEGIN = "-----BEGIN OPENSSH PRIVATE KEY-----\n"
END = "-----END OPENSSH PRIVATE KEY-----\n"
body = "b3BlbnNzaC1rZXktdjEA" + "A" * (LONG - 20)
write("openssh_key", "long-line", BEGIN + body + "\n" + END)
write("openssh_key", "wrapped",
      BEGIN + "\n".join(body[i:i + 70] for i in range(0, len(body) - 20000, 70)) + "\n" + END)
