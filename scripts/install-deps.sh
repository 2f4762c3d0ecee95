#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the app and the tests need.
# Idempotent: when all packages are present it does nothing (no apt-get update).
# With --fuzz it also installs clang and libFuzzer for the fuzz targets; with --arm64 the
# cross compiler and ARM64 OpenSSL for the agent's ARM64 build (and qemu to try it).
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make git
  # libraries
  qt6-base-dev qt6-websockets-dev libssh-dev libssl-dev libargon2-dev libvterm-dev
  libsecret-1-dev libqrencode-dev libzxing-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  # real peers and services the tests start
  openssh-server openssh-client tmux gnome-keyring dbus-daemon dbus-bin libglib2.0-bin
  putty-tools curl netcat-openbsd procps
  # a login shell that is not POSIX, for the server info command
  fish
  # the icon drawn at build time, the Debian package and its checks
  librsvg2-bin dpkg-dev desktop-file-utils
  # fonts for rendering; the CJK and emoji ones draw wide characters in the terminal
  fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji
)
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [[ "${1:-}" == "--arm64" ]]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    [[ $(id -u) -eq 0 ]] && dpkg --add-architecture arm64 || sudo dpkg --add-architecture arm64
    force_update=1
  fi
  packages+=(crossbuild-essential-arm64 libssl-dev:arm64 qemu-user-static)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)) && [[ -z "${force_update:-}" ]]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
else
  sudo_cmd=()
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q </dev/null
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
