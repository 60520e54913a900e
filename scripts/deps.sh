#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# This list is the one place that names them; `make run`, `make test` and `make bench` call it.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev libacl1-dev libzip-dev
  libpcre2-dev libpugixml-dev libxlsxwriter-dev nlohmann-json3-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core poppler-utils
  python3 python3-openpyxl python3-aiosmtpd
  libcurl4-openssl-dev openssl iproute2 libpam0g-dev libcpp-httplib-dev
  rsync unison time ccache curl
  chromium nodejs npm
  qt6-base-dev qt6-svg-dev tango-icon-theme xvfb xauth x11-utils xdotool imagemagick
)

# A package counts as present when it is installed or when an installed package provides it
# (Node.js builds that carry their own npm provide "npm").
installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ] && return 0
  dpkg-query -W -f='${Status}|${Provides}\n' 2>/dev/null |
    sed -n 's/^install ok installed|//p' | tr ',' '\n' | sed 's/ (.*//; s/^ *//' | grep -x "$1" >/dev/null
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! installed "$p"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
