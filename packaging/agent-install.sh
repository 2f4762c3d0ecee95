#!/bin/sh
# The server agent's installer, served as <download base>/ostrel-ssh/install.sh and run as
#   curl -fsSL <download base>/ostrel-ssh/install.sh | sh
# as the user who logs in over SSH. It fetches the static binary for this machine, checks it
# against the published SHA-256 sums, and puts it in ~/.local/bin. No root needed.
# (packaging/agent-site.sh writes the download base in place of @BASE@.)
set -eu

base="@BASE@/ostrel-ssh/latest"
dest="${HOME:?HOME is not set}/.local/bin"

fail() {
    echo "ostrel-ssh install: $*" >&2
    exit 1
}

case "$(uname -s)" in
    Linux) ;;
    *) fail "only Linux servers are supported (this is $(uname -s))" ;;
esac
case "$(uname -m)" in
    x86_64 | amd64) arch=amd64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) fail "no agent for this processor ($(uname -m)); x86_64 and ARM64 are supported" ;;
esac
name="ostrel-ssh-linux-$arch"

if command -v curl >/dev/null 2>&1; then
    fetch() { curl -fsSL -o "$2" "$1"; }
elif command -v wget >/dev/null 2>&1; then
    fetch() { wget -q -O "$2" "$1"; }
else
    fail "curl or wget is needed"
fi
if command -v sha256sum >/dev/null 2>&1; then
    sum() { sha256sum "$1" | cut -d' ' -f1; }
elif command -v shasum >/dev/null 2>&1; then
    sum() { shasum -a 256 "$1" | cut -d' ' -f1; }
else
    fail "sha256sum is needed to check the download"
fi

mkdir -p "$dest"
work=$(mktemp -d "$dest/.ostrel-ssh-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

fetch "$base/SHA256SUMS" "$work/SHA256SUMS" || fail "cannot download $base/SHA256SUMS"
fetch "$base/$name" "$work/ostrel-ssh" || fail "cannot download $base/$name"
expected=$(awk -v n="$name" '$2 == n || $2 == "*" n { print $1; exit }' "$work/SHA256SUMS")
[ -n "$expected" ] || fail "no checksum published for $name"
actual=$(sum "$work/ostrel-ssh")
[ "$actual" = "$expected" ] || fail "checksum mismatch for $name: nothing was installed"

chmod 0755 "$work/ostrel-ssh"
"$work/ostrel-ssh" --version >/dev/null 2>&1 || fail "the downloaded agent does not run on this server"
# The same folder as the target: the rename replaces a running agent's file at once.
mv -f "$work/ostrel-ssh" "$dest/ostrel-ssh"
echo "Installed $("$dest/ostrel-ssh" --version) to $dest/ostrel-ssh"
case ":${PATH:-}:" in
    *":$dest:"*) echo "Run it with: ostrel-ssh" ;;
    *) echo "$dest is not in your PATH yet: log in again, or run it as $dest/ostrel-ssh" ;;
esac
if [ "$(id -u)" = 0 ]; then
    echo "Note: installed for root. Install and run it as the user you log in as instead." >&2
fi
