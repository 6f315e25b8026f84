#!/usr/bin/env bash
# Sets up, builds and starts the web pages on the local machine: the web host
# with the extension over the database in the given folder (default
# ~/KestroData; the first run installs it with demo requests, as run.sh does).
# A demo user of the group "User" (may edit requests) gets web access and a
# new generated password, printed once and never written to a file. Every
# message goes to stderr except three lines on stdout:
#   Address: http://127.0.0.1:<port>/kestro/bin/
#   Login: <id>
#   Password: <password>
# then the host runs in the foreground (Ctrl+C stops it) and tells its own
# "Listening:" line. The port is the one given, else a free one.
#
#   scripts/web.sh [folder] [port] [host options ...]
#
# Options after the port go to the host as they stand, e.g. "--threads 128"
# for a site with many browser users (give "" as the port for a free one).
# The extension's settings are the install's (KestroWeb/Kestroweb.ini, the
# settings of a team); a folder installed without them gets the same.
#
# A server folder (its KestroSys.ini switched to the SQL server, UseSQL)
# starts as an embedded one does: the web access and the password are
# written to the database the folder uses, and nothing is installed beside
# it. KESTRO_SKIP_BUILD=1 starts the programs already built in the build
# folder, without the set-up and the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder="${1:-$HOME/KestroData}"
port="${2:-}"
hostOptions=("${@:3}")
# Irene Ito: an active demo person of the group "User".
login=IITO

if [[ -n "$port" && ! "$port" =~ ^[0-9]+$ ]]; then
  echo "web.sh: the port must be a number, not \"$port\"" >&2
  exit 1
fi

if [[ "${KESTRO_SKIP_BUILD:-}" != 1 ]]; then
  "$root/scripts/setup.sh" >&2
  KESTRO_BUILD_TARGETS="${KESTRO_BUILD_TARGETS:-kestrodb kestroweb kestrowebhost}" "$root/scripts/build.sh" >&2
fi
build="${KESTRO_BUILD_DIR:-$root/build}"
kestrodb="$build/apps/kestrodb"

# A folder with a database file or a shared settings file is a site already
# (a server folder may hold only the settings): it is never installed over.
if [[ ! -f "$folder/Kestro.db" && ! -f "$folder/KestroSys.ini" ]]; then
  # ADMIN's generated password is left out; the web user gets one of its own.
  "$kestrodb" install "$folder" | grep -v '^Password of ' >&2 || true
  "$kestrodb" demo "$folder" "${KESTRO_DEMO_REQUESTS:-1000}" >&2
fi

if ! "$kestrodb" webaccess "$folder" "$login" on >&2; then
  echo "web.sh: $folder has no demo person $login; fill it with \"$kestrodb demo $folder <count>\" first" >&2
  exit 1
fi
# stdout holds the password alone; kestrodb's sentence (which database it
# went to) comes on stderr.
if ! password=$("$kestrodb" password "$folder" "$login" --password-only); then
  echo "web.sh: no new password for $login" >&2
  exit 1
fi
if [[ ! "$password" =~ ^[[:graph:]]+$ ]]; then
  echo "web.sh: kestrodb gave no password for $login" >&2
  exit 1
fi

# The extension's folder: the library (a link to the build) and its settings.
web="$folder/KestroWeb"
mkdir -p "$web"
ln -sfn "$build/web/libkestroweb.so" "$web/libkestroweb.so"
if [[ ! -f "$web/Kestroweb.ini" ]]; then
  # As "kestrodb install" writes them: session slots and kept list entries
  # for a team.
  printf '[Settings]\nServerPath=\nUseSampleDB=0\nContextLife=10\nMaxSessions=200\nListCacheEntries=4000000\n\n[Trace]\nLevel=0\n' \
    >"$web/Kestroweb.ini"
fi

if [[ -z "$port" ]]; then
  port=$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
fi

echo "Address: http://127.0.0.1:$port/kestro/bin/"
echo "Login: $login"
echo "Password: $password"
exec "$build/apps/kestrowebhost" --extension "$web/libkestroweb.so" --static "$root/web/static" \
  --address 127.0.0.1 --port "$port" "${hostOptions[@]}"
