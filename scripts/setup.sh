#!/usr/bin/env bash
# Installs the Debian packages the project needs; installs only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-dev   # the sanitizer build (test.sh --sanitize)
  libsqlite3-dev sqlite3 libssl-dev
  qt6-base-dev libgl-dev
  qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libgif-dev   # chart views: drawing, SVG copies, GIF export
  libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc-dev libsqliteodbc
  libcurl4-openssl-dev libgmime-3.0-dev python3-aiosmtpd
  dovecot-pop3d openssl
  xvfb xauth xdotool
  poppler-utils   # pdftotext: the Detail view's print test reads its PDF back
  libcpp-httplib-dev   # the web host
  chromium chromium-driver   # the web pages tried in a real browser
  imagemagick   # scripts/web-images.sh draws the web pages' pictures
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
