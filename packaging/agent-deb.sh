#!/bin/bash
# The server agent's own small Debian package (`make package-agent`): the self-contained
# ostrel-ssh binary as /usr/bin/ostrel-ssh, with no dependencies. Its name is the one the
# agent's help page has servers install ("apt install ostrel-ssh").
#   packaging/agent-deb.sh <ostrel-ssh binary> <output folder>
set -euo pipefail
binary=$1
out=$2
version=$("$binary" --version | awk '{print $2}')
arch=$(dpkg --print-architecture)
stage=$(mktemp -d)
chmod 0755 "$stage"
trap 'rm -rf "$stage"' EXIT

install -D -m 0755 "$binary" "$stage/usr/bin/ostrel-ssh"
strip --strip-unneeded "$stage/usr/bin/ostrel-ssh"
install -d "$stage/usr/share/doc/ostrel-ssh"
cat > "$stage/usr/share/doc/ostrel-ssh/README" <<'TEXT'
ostrel-ssh is the server agent of Ostrel SSH. Run it as the user the app logs in as:
  ostrel-ssh pair       pair the app with this server (QR code / link)
  ostrel-ssh devices    devices with access;  ostrel-ssh revoke <id>
  ostrel-ssh ls         sessions;  ostrel-ssh status
TEXT
install -d "$stage/DEBIAN"
cat > "$stage/DEBIAN/control" <<CONTROL
Package: ostrel-ssh
Version: $version
Architecture: $arch
Maintainer: Ostrel SSH developers <dev@ostrel-ssh.invalid>
Section: net
Priority: optional
Installed-Size: $(du -sk "$stage/usr" | cut -f1)
Description: server agent of Ostrel SSH: sessions that survive disconnects
 Keeps terminal sessions alive on the server for the Ostrel SSH app, which reaches it
 over the existing SSH server (it opens no ports), resumes their output at the exact
 byte after a disconnect, and pairs the app with the server through a QR code.
CONTROL
mkdir -p "$out"
deb="$out/ostrel-ssh_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
