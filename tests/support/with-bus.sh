#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus that starts no services of its own, in a
# temporary folder that is removed afterwards. Usage: with-bus.sh COMMAND [ARG…]
set -euo pipefail

root=$(mktemp -d /tmp/ostrel-bus.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/services"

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

status=0
dbus-run-session --config-file="$root/session.conf" -- "$@" 2> >(grep -v "Failed to set fd limit" >&2) || status=$?
exit "$status"
