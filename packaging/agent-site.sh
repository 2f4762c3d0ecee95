#!/bin/bash
# The agent's download folder as the help page's commands expect it under the download base:
#   ostrel-ssh/install.sh                         the universal installer
#   ostrel-ssh/latest/ostrel-ssh-linux-<arch>     the static binaries
#   ostrel-ssh/latest/SHA256SUMS                  their sums, checked by the installer
#   ostrel-ssh/latest/SHA256SUMS.sig              Base64 Ed25519 signature of the sums, which
#                                                 installed agents check before they update
#   AGENT_SIGNING_KEY=<release key, PEM> packaging/agent-site.sh <download base> <output folder> \
#       <amd64 binary> [<arm64 binary>]
# Without AGENT_SIGNING_KEY the site is not signed: it installs, but agents do not update from it.
set -euo pipefail
base=${1%/}
out=$2
amd64=$3
arm64=${4:-}
case "$base" in
    https://*) ;;
    *) echo "agent-site: the download base must be an https URL" >&2; exit 2 ;;
esac
case "$base" in
    *[\|\&\;\$\`\'\"\\\ ]*) echo "agent-site: unexpected characters in the download base" >&2; exit 2 ;;
esac
here=$(dirname "$0")
latest="$out/ostrel-ssh/latest"
mkdir -p "$latest"
sed "s|@BASE@|$base|g" "$here/agent-install.sh" > "$out/ostrel-ssh/install.sh"
install -m 0755 "$amd64" "$latest/ostrel-ssh-linux-amd64"
[ -z "$arm64" ] || install -m 0755 "$arm64" "$latest/ostrel-ssh-linux-arm64"
# Debug symbols are of no use on a server; a strip that cannot read another architecture
# leaves that binary as it is.
strip --strip-unneeded "$latest"/ostrel-ssh-linux-* 2>/dev/null || true
(cd "$latest" && sha256sum ostrel-ssh-linux-* > SHA256SUMS)
rm -f "$latest/SHA256SUMS.sig"
if [ -n "${AGENT_SIGNING_KEY:-}" ]; then
    openssl pkeyutl -sign -rawin -inkey "$AGENT_SIGNING_KEY" -in "$latest/SHA256SUMS" | base64 -w0 \
        > "$latest/SHA256SUMS.sig"
    echo >> "$latest/SHA256SUMS.sig"
    [ "$(wc -c < "$latest/SHA256SUMS.sig")" -eq 89 ] || { echo "agent-site: signing failed" >&2; exit 1; }
else
    echo "agent-site: AGENT_SIGNING_KEY is not set: SHA256SUMS is not signed, and installed agents will not update from this site" >&2
fi
echo "$out/ostrel-ssh"
