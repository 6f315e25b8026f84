#!/usr/bin/env bash
# Installs the Debian packages the project needs; installs only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  lld   # links the programs and test executables (a few times quicker than ld)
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

# Another package manager run (a fresh machine's automatic updates at first
# start, say) holds the package lock for a while: wait for it instead of
# failing, and say so once.
lock_wait="${KESTRO_APT_LOCK_WAIT:-5}"      # seconds between tries
lock_tries="${KESTRO_APT_LOCK_TRIES:-360}"  # half an hour at the default
apt_run() {
  local log status told=""
  log=$(mktemp)
  for ((try = 1; ; try++)); do
    status=0
    "$@" 2>&1 | tee "$log" || status=$?
    ((status)) || break
    if ((try < lock_tries)) && grep -qiE 'could not get lock|unable to (acquire|lock)|another process' "$log"; then
      if [[ -z "$told" ]]; then
        echo "Waiting for another package manager run to release its lock..."
        told=1
      fi
      sleep "$lock_wait"
      continue
    fi
    break
  done
  rm -f "$log"
  return "$status"
}

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "Installing these packages needs root: run this script as root, or install sudo and let this user use it." >&2
      exit 1
    fi
    SUDO=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt_run "${SUDO[@]}" apt-get update -qq
  apt_run "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
