#!/usr/bin/env bash
# Sets up, builds, and runs the main job on the embedded default: installs a
# database with demo requests in the given folder (default ~/KestroData) and
# prints what it holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder="${1:-$HOME/KestroData}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${KESTRO_BUILD_DIR:-$root/build}"
if [[ ! -f "$folder/Kestro.db" ]]; then
  "$build/apps/kestrodb" install "$folder"
  "$build/apps/kestrodb" demo "$folder" "${KESTRO_DEMO_REQUESTS:-1000}"
fi
"$build/apps/kestrodb" info "$folder"
