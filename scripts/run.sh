#!/usr/bin/env bash
# Sets up, builds and starts the desktop client on the embedded default.
# The first run installs a database with demo requests in the given folder
# (default ~/KestroData) and prints the generated password of ADMIN once (one
# password opens every demo account); later runs name the command that makes
# a new one. Without a display the client is not started.
#
# A server folder (its KestroSys.ini switched to the SQL server, UseSQL)
# starts as an embedded one does: nothing is installed beside it, and the
# command it names for a new password writes to the server's database.
# KESTRO_SKIP_BUILD=1 starts the programs already built in the build folder,
# without the set-up and the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder="${1:-$HOME/KestroData}"
if [[ "${KESTRO_SKIP_BUILD:-}" != 1 ]]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh"
fi
build="${KESTRO_BUILD_DIR:-$root/build}"

password=""
# A folder with a database file or a shared settings file is a site already
# (a server folder may hold only the settings): it is never installed over.
if [[ ! -f "$folder/Kestro.db" && ! -f "$folder/KestroSys.ini" ]]; then
  # The password line is kept to be printed last; it is never written to a file.
  install_output=$("$build/apps/kestrodb" install "$folder")
  grep -v '^Password of ' <<<"$install_output" || true
  password=$(sed -n 's/^Password of ADMIN (shown only now): //p' <<<"$install_output")
  "$build/apps/kestrodb" demo "$folder" "${KESTRO_DEMO_REQUESTS:-1000}"
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the client is not started."
  echo "Run scripts/run.sh $folder from a desktop session to open it."
  started=false
else
  started=true
fi

if [[ -n "$password" ]]; then
  echo "Password (shown only now): $password - log in as ADMIN"
else
  echo "Log in with the password printed at the install; for a new one: $build/apps/kestrodb password $folder ADMIN"
fi

if $started; then
  exec "$build/apps/kestro" /P "$folder"
fi
