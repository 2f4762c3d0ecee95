#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus (with-bus.sh) with an unlocked gnome-keyring,
# its home and runtime folders in a temporary folder that is removed afterwards.
# Usage: with-keyring.sh COMMAND [ARG…]
set -euo pipefail

root=$(mktemp -d /tmp/ostrel-keyring.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/runtime" "$root/data"
chmod 700 "$root/runtime"

# The bus starts nothing by D-Bus activation, so the keyring answering is the one started
# here, already unlocked.
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data"
status=0
"$(dirname "$0")/with-bus.sh" bash -c '
  printf keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for _ in $(seq 1 100); do
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
    sleep 0.05
  done
  "$@"
' bash "$@" || status=$?
exit "$status"
