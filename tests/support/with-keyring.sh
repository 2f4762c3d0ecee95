#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus with an unlocked gnome-keyring, all in a
# temporary folder that is removed afterwards. Usage: with-keyring.sh COMMAND [ARG…]
set -euo pipefail

root=$(mktemp -d /tmp/ostrel-keyring.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/runtime" "$root/data" "$root/services"
chmod 700 "$root/runtime"

# A bus with its own (empty) service folder: nothing is started by D-Bus activation, so the
# keyring answering is the one started below, already unlocked.
cat > "$root/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$root</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$root/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data"
export OSTREL_KEYRING_ROOT="$root"
exec dbus-run-session --config-file="$root/session.conf" -- bash -c '
  printf keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for _ in $(seq 1 100); do
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
    sleep 0.05
  done
  "$@"
' bash "$@" 2> >(grep -v "Failed to set fd limit" >&2)
