#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample run need,
# only those that are missing. Runs as root (or through sudo when present).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev
  zlib1g-dev
  libmodbus-dev
  libmariadb-dev mariadb-server
  libssl-dev
  systemd
  acl
  qt6-base-dev xvfb xauth
  clang libclang-rt-14-dev llvm
  locales
)
# The OPC UA test server runs on Node.js; the machines ship it, so only a
# machine without it gets Debian's.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
