#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev liburiparser-dev
  libsodium-dev libcurl4-openssl-dev libzip-dev minisign
  # tests and demo
  xvfb xauth dbus dbus-x11 dunst python3 python3-dbus python3-gi python3-pytest python3-xlib
  gir1.2-gtk-3.0 xdotool x11-utils libglib2.0-bin imagemagick nodejs openssl ca-certificates
  # the dictionaries the web view checks spelling with (through enchant)
  hunspell-ru hunspell-en-us
  # the Debian package and its checks
  dpkg-dev appstream desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # A tool that came from elsewhere (Node from its own installer) counts too.
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      g++|cmake) command -v "$p" >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
